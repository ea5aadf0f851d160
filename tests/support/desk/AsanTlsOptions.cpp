// Linked into every desk test program (an object of its own: from a static
// library it would never be pulled in).
#if defined(__SANITIZE_ADDRESS__)
// Qt's PDF output compresses pictures with libjpeg, whose thread-local data
// the loader then takes from the heap. Tracking such blocks, this ASan
// runtime takes a block that starts 16 bytes into a page for an old glibc's
// and reads its bounds from the 16 bytes before it: there the allocator's
// own header, so the leak check at exit scans a wild range and crashes.
// Untracked, the block is still scanned, as the loader's allocation.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
