// The card renderer's entry points (libDrawCardData.so in the program
// folder, bound by name with C linkage). Texts in the record are GBK, padded
// with zero bytes, as the reader SDK leaves them.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Draws the card described by the 304-byte text record (the first 304 bytes
// of a CardRecord) with the photo held in the image file at bmpPath: the
// front above the back, written over that same file as a BMP.
// Non-zero on success; the file is left as it was on failure.
int SaveCardData2Bmp(const char *record, const char *bmpPath);

// Prints a drawn card file at real card size, left and top millimetres from
// the paper's top-left corner (the program passes 50, 50). Non-zero when the
// job was sent, zero when there is no printer (or nothing could be printed).
// DRAWCARD_PRINTER in the environment replaces the system's default
// printer: "none" acts as if there were no printer, "pdf:PATH" prints to
// the PDF file PATH.
int PrintCard(const char *bmpPath, int left, int top);

typedef int (*SaveCardData2BmpFn)(const char *record, const char *bmpPath);
typedef int (*PrintCardFn)(const char *bmpPath, int left, int top);

#ifdef __cplusplus
}
#endif
