// The stand-in reader SDK: readers and cards come from the scenario file
// described in CardSdkControl.h; every call is logged with its thread (the
// last kLogLines kept), and calls from two threads at once are counted.
#include <dlfcn.h>
#include <iconv.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "StandInPhoto.h"

#pragma GCC visibility push(default)
#include "CardSdkApi.h"
#include "cardsdk/CardSdkControl.h"
#pragma GCC visibility pop

namespace {

// Status codes answered by the entry points below: kNoCard serves both an empty reader and a
// missing current card, and kPortNotOpen serves a call made before a successful InitComm.
constexpr int kNoCard = 0x80;
constexpr int kPortNotOpen = 0x01;
constexpr int kFound = 0x9F;
constexpr int kUnknownCard = 0x40;
constexpr int kCommandError = 0x21;
// A program polling for hours calls millions of times: keep only the latest.
constexpr std::size_t kLogLines = CARDSDK_STANDIN_LOG_LINES;

// One card of the scenario, whose keys are the text after the card id (card.A.name = X gives
// fields["name"] of card A); get returns an empty string for a missing key, so only has tells a
// missing key from an empty value.
struct Card {
    std::map<std::string, std::string> fields;
    std::string get(const std::string &key) const {
        auto it = fields.find(key);
        return it == fields.end() ? std::string() : it->second;
    }
    bool has(const std::string &key) const { return fields.count(key) != 0; }
};

// The parsed scenario file: ports maps a port to what InitComm returns for it and otherPorts
// answers every other port; reads lists the entries that base reads consume in turn, and after
// answers once they run out; an empty cardNumberResult lets Read_Content choose its own default.
struct Scenario {
    std::map<int, int> ports;
    int otherPorts = 0;
    std::vector<std::string> reads;
    std::string after = "none";
    std::map<std::string, Card> cards;
    std::string sam;
    int samResult = CARDSDK_STATUS_OK;
    std::optional<std::string> cardNumber;
    std::optional<int> cardNumberResult;
    bool fullTexts = false;
};

// What stat says of the scenario file; all zero when it is missing.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    // Every stat field, nanoseconds included, must match, so a rewrite that changes size, inode,
    // device or time counts as a change.
    bool operator==(const FileStamp &o) const {
        return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
               modified.tv_nsec == o.modified.tv_nsec;
    }
};

struct State {
    std::mutex mutex;
    std::string scenarioText;
    bool scenarioRead = false;
    FileStamp scenarioStamp;
    timespec scenarioReadAt{}; // wall clock
    Scenario scenario;
    // Index into scenario.reads of the next base read; past the end, every read gets
    // scenario.after.
    std::size_t readPos = 0;
    // Port of the last InitComm that returned CARDSDK_OPENED; 0 means no port is open.
    int openPort = 0;
    std::string card; // id of the card read last; empty: none
    std::deque<std::string> log;
    // holds
    std::condition_variable holdChanged;
    // Port whose next InitComm blocks (0: none); held tells the controller a call is waiting, and
    // released lets that call go on.
    int holdPort = 0;
    bool held = false;
    bool released = false;
};

State &state() {
    // A function-local static, built on first use, so entry points called at any time find it
    // ready.
    static State s;
    return s;
}

// inside counts threads now in an entry point; overlaps counts entries that found another thread
// already inside.
std::atomic<int> inside{0};
std::atomic<int> overlaps{0};

// The kernel thread id, shown after @ in each log line.
long threadId() { return static_cast<long>(::syscall(SYS_gettid)); }

// The folder this library was loaded from: the program folder. Looked up
// once, as a vendor's library keeps its own settings: a poll costs the
// program's work, not path lookups of the stand-in's.
std::string findFolder() {
    Dl_info info{};
    // Without the library's own path, files are looked up in the working directory.
    if (::dladdr(reinterpret_cast<void *>(&InitComm), &info) == 0 || !info.dli_fname) return ".";
    // Loaded by a descriptor's name (/proc/self/fd/N): the file it names.
    char real[PATH_MAX];
    std::string path = ::realpath(info.dli_fname, real) ? real : info.dli_fname;
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

const std::string &folder() {
    // Computed once on first use and kept for the life of the process.
    static const std::string found = findFolder();
    return found;
}

std::string fileInFolder(const char *name) { return folder() + "/" + name; }

// One entry point's stay inside the library: counts overlaps, logs the call.
class Call {
public:
    Call(const char *function, std::string arguments) : function_(function), arguments_(std::move(arguments)) {
        // fetch_add returns the count before this call, so any value above zero means another
        // thread is inside; two threads entering together count one overlap.
        if (inside.fetch_add(1) > 0) overlaps.fetch_add(1);
    }
    // The line is logged as the call leaves, so it shows the final result; a call that returns
    // without passing through operator() logs 0. inside drops only after logging, so logging still
    // counts as inside the library.
    ~Call() {
        char line[512];
        std::snprintf(line, sizeof line, "%s(%s) = %d @%ld", function_, arguments_.c_str(), result_, threadId());
        {
            std::lock_guard lock(state().mutex);
            auto &log = state().log;
            // Once kLogLines lines are kept, the oldest is dropped for each new one.
            if (log.size() == kLogLines) log.pop_front();
            log.emplace_back(line);
        }
        inside.fetch_sub(1);
    }
    // Stores the result for the log and hands it back, so each return reads return call(...).
    int operator()(int result) { return result_ = result; }

private:
    const char *function_;
    std::string arguments_;
    int result_ = 0;
};

std::string str(int v) { return std::to_string(v); }

std::string trim(const std::string &s) {
    // Tabs and carriage returns count as blanks too, so files with CRLF line ends parse the same.
    std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Base 0 takes decimal, 0x hex and leading-zero octal, so 0x9F and 159 read alike; empty, partly
// numeric ("12a") or out-of-range texts give fallback.
int number(const std::string &text, int fallback) {
    if (text.empty()) return fallback;
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    if (errno != 0 || end == text.c_str() || *end != '\0') return fallback;
    return static_cast<int>(v);
}

// Lines are key = value; blank lines, lines starting with # or ;, lines without = and unknown keys
// are skipped. A later line for a key overwrites an earlier one, except reads, which appends.
Scenario parse(const std::string &text) {
    Scenario sc;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "port.other") {
            sc.otherPorts = number(value, 0);
        } else if (key.rfind("port.", 0) == 0) {
            // port.3 = 1 sets ports[3]; a non-numeric port such as port.x lands on the key -9999.
            sc.ports[number(key.substr(5), -9999)] = number(value, 0);
        } else if (key == "reads") {
            std::istringstream words(value);
            // Whitespace-separated entries, each a card id, none or fail:CODE, consumed in order
            // by Read_Content.
            for (std::string w; words >> w;) sc.reads.push_back(w);
        } else if (key == "after") {
            sc.after = value;
        } else if (key == "sam") {
            sc.sam = value;
        } else if (key == "sam.result") {
            sc.samResult = number(value, CARDSDK_STATUS_OK);
        } else if (key == "cardnumber") {
            sc.cardNumber = value;
        } else if (key == "cardnumber.result") {
            sc.cardNumberResult = number(value, 0);
        } else if (key == "texts.full") {
            sc.fullTexts = number(value, 0) != 0;
        } else if (key.rfind("card.", 0) == 0) {
            // The id is the text between card. and the next dot, and the rest (which may itself
            // hold dots, as in photo.files) is the field key; card.A alone has no field and is
            // ignored.
            std::size_t dot = key.find('.', 5);
            if (dot == std::string::npos) continue;
            sc.cards[key.substr(5, dot - 5)].fields[key.substr(dot + 1)] = value;
        }
    }
    return sc;
}

double seconds(const timespec &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9; }

// Reads the scenario again when the file may have changed; a changed text
// starts its reads over. Caller holds the state's mutex.
void reloadScenario(State &s) {
    const std::string path = fileInFolder(CARDSDK_SCENARIO_FILE);
    FileStamp stamp;
    struct stat st {};
    // A missing file keeps the all-zero stamp, so its vanishing counts as one change and then
    // reads as an empty scenario.
    if (::stat(path.c_str(), &st) == 0) stamp = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
    // The same stamp proves nothing while the file is about as new as the
    // last read: a rewrite within the file system's time step keeps its
    // modification time.
    if (s.scenarioRead && stamp == s.scenarioStamp && seconds(stamp.modified) + 1.0 < seconds(s.scenarioReadAt)) return;
    s.scenarioStamp = stamp;
    ::clock_gettime(CLOCK_REALTIME, &s.scenarioReadAt);
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unchanged text keeps readPos and the current card, so touching the file does not restart
    // the reads.
    if (s.scenarioRead && text == s.scenarioText) return;
    s.scenarioText = text;
    s.scenarioRead = true;
    s.scenario = parse(text);
    // A new text starts from the first entry of reads and forgets the card read last.
    s.readPos = 0;
    s.card.clear();
}

std::string toGbk(const std::string &utf8) {
    // GB18030 contains GBK; if iconv cannot open the converter, the UTF-8 text is returned
    // unconverted.
    iconv_t cd = iconv_open("GB18030", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return utf8;
    // Four output bytes per input byte, the most a GB18030 character takes.
    std::string out(utf8.size() * 4 + 4, '\0');
    char *src = const_cast<char *>(utf8.data());
    std::size_t left = utf8.size(), room = out.size();
    char *dst = out.data();
    while (left > 0) {
        // Success ends the loop; on any other error but E2BIG one input byte is skipped and
        // conversion goes on, so a broken sequence costs bytes rather than the whole text.
        if (iconv(cd, &src, &left, &dst, &room) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;
        ++src; // skip what does not convert
        --left;
    }
    iconv_close(cd);
    // room is the unused part of the buffer, so what is left is exactly the bytes written.
    out.resize(out.size() - room);
    return out;
}

// The longest start of a GBK text within max bytes, whole characters only.
std::size_t gbkCut(const std::string &gbk, std::size_t max) {
    // A byte of 0x81 or more starts a two-byte character, or a four-byte one when the next byte is
    // a digit 0x30..0x39; e.g. "A" and one two-byte character make 3 bytes, and max 2 returns 1,
    // leaving the character out. A lead byte in the last position counts as one byte.
    std::size_t i = 0;
    while (i < gbk.size()) {
        auto b = static_cast<unsigned char>(gbk[i]);
        std::size_t n = 1;
        if (b >= 0x81 && i + 1 < gbk.size()) {
            auto c = static_cast<unsigned char>(gbk[i + 1]);
            n = (c >= 0x30 && c <= 0x39) ? 4 : 2;
        }
        if (i + n > max) break;
        i += n;
    }
    return i;
}

// Copies a card text into a fixed field, zero-padded; a full field keeps no zero.
void putField(unsigned char *record, std::size_t offset, std::size_t width, const std::string &utf8) {
    std::string gbk = toGbk(utf8);
    std::size_t n = gbkCut(gbk, width);
    // The field is cleared first, so a shorter text ends in zeros and a cut text ends on a whole
    // character.
    std::memset(record + offset, 0, width);
    std::memcpy(record + offset, gbk.data(), n);
}

struct FieldPlace {
    const char *key;
    std::size_t offset, width;
};
// Each field starts where the one before ends (0 + 31 = 31, 31 + 6 = 37, ...), up to 196 + 37 =
// 233; bytes past 233 are not written.
constexpr FieldPlace kFields[] = {
    {"name", 0, 31},       {"sex", 31, 6},         {"nation", 37, 11},   {"birth", 48, 9},
    {"address", 57, 71},   {"idnumber", 128, 19},  {"authority", 147, 31}, {"validfrom", 178, 9},
    {"validto", 187, 9},   {"reserve", 196, 37},
};

const Card *currentCard(State &s) {
    // Null when no card was read last, and also when the scenario no longer holds that id after a
    // reload.
    if (s.card.empty()) return nullptr;
    auto it = s.scenario.cards.find(s.card);
    return it == s.scenario.cards.end() ? nullptr : &it->second;
}

std::string entryAt(const State &s, std::size_t pos) {
    return pos < s.scenario.reads.size() ? s.scenario.reads[pos] : s.scenario.after;
}

// Writes the card's photo files as a read does.
void writePhotoFiles(const Card &card) {
    // photo.files picks what a read writes: both (the default), wlt, bmp or none; any other value
    // writes neither file.
    std::string files = card.has("photo.files") ? card.get("photo.files") : "both";
    if (files == "none") return;
    unsigned char photo[SIPH_SIZE];
    // The card's photo value, or 1 when it is missing or not a number, is passed to siph_make.
    siph_make(static_cast<unsigned>(number(card.get("photo"), 1)), photo);
    if (files == "both" || files == "wlt")
        siph_write_file(fileInFolder(CARDSDK_PHOTO_WLT).c_str(), photo, sizeof photo);
    if (files == "both" || files == "bmp") {
        std::vector<unsigned char> rgb(SIPH_RGB_SIZE), bmp(SIPH_BMP_SIZE);
        // The BMP file is written only when the photo decodes.
        if (siph_decode(photo, sizeof photo, rgb.data()) == SIPH_OK) {
            siph_bmp(rgb.data(), bmp.data());
            siph_write_file(fileInFolder(CARDSDK_PHOTO_BMP).c_str(), bmp.data(), bmp.size());
        }
    }
}

// Shared body of the text getters: the card's field, as GBK, cut to *length bytes on whole
// characters, with *length set to the bytes copied. A zero follows only when room is left, so a
// text that fills the buffer has none; no card is checked before the arguments.
int textGetter(const char *function, const char *key, char *text, int *length) {
    Call call(function, "text, length");
    State &s = state();
    std::lock_guard lock(s.mutex);
    const Card *card = currentCard(s);
    if (!card) return call(kNoCard);
    if (!text || !length || *length < 0) return call(kCommandError);
    std::string gbk = toGbk(card->get(key));
    std::size_t n = gbkCut(gbk, static_cast<std::size_t>(*length));
    std::memcpy(text, gbk.data(), n);
    if (n < static_cast<std::size_t>(*length)) text[n] = '\0';
    *length = static_cast<int>(n);
    return call(CARDSDK_STATUS_OK);
}

} // namespace

extern "C" {

int InitComm(int port) {
    Call call("InitComm", str(port));
    State &s = state();
    std::unique_lock lock(s.mutex);
    // An armed hold for this port is cleared here, so only one call waits; the call reports itself
    // held and waits up to 10 seconds for release, the mutex free meanwhile.
    if (s.holdPort != 0 && s.holdPort == port) {
        s.holdPort = 0;
        s.held = true;
        s.holdChanged.notify_all();
        s.holdChanged.wait_for(lock, std::chrono::seconds(10), [&] { return s.released; });
        s.held = false;
        s.released = false;
    }
    // Each InitComm checks the scenario file again, so an edited file takes effect on the next
    // open.
    reloadScenario(s);
    auto it = s.scenario.ports.find(port);
    int result = it == s.scenario.ports.end() ? s.scenario.otherPorts : it->second;
    // Only CARDSDK_OPENED opens the port; any other result also closes a port opened earlier.
    s.openPort = result == CARDSDK_OPENED ? port : 0;
    return call(result);
}

int CloseComm(void) {
    Call call("CloseComm", "");
    std::lock_guard lock(state().mutex);
    // Answers OK whether or not a port was open.
    state().openPort = 0;
    return call(CARDSDK_STATUS_OK);
}

int Authenticate(void) {
    Call call("Authenticate", "");
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (s.openPort == 0) return call(kPortNotOpen);
    // Looks at the next entry without consuming it: none gives kNoCard, and anything else (card
    // id, fail:, unknown id) gives kFound.
    return call(entryAt(s, s.readPos) == "none" ? kNoCard : kFound);
}

int Read_Content(int kind) {
    Call call("Read_Content", str(kind));
    State &s = state();
    std::lock_guard lock(s.mutex);
    if (kind == CARDSDK_READ_BASE) {
        if (s.openPort == 0) return call(kPortNotOpen);
        // The entry is consumed and the last card forgotten before the outcome is known, so a
        // failed read leaves no current card.
        std::string entry = entryAt(s, s.readPos++);
        s.card.clear();
        if (entry == "none") return call(kNoCard);
        // fail:CODE returns CODE, e.g. fail:0x50 returns 0x50; a non-numeric CODE gives 0x41.
        if (entry.rfind("fail:", 0) == 0) return call(number(entry.substr(5), 0x41));
        auto it = s.scenario.cards.find(entry);
        if (it == s.scenario.cards.end()) return call(kUnknownCard);
        s.card = entry;
        writePhotoFiles(it->second);
        return call(CARDSDK_READ_OK);
    }
    if (kind == CARDSDK_READ_NEW_ADDRESS) {
        if (s.openPort == 0) return call(kPortNotOpen);
        const Card *card = currentCard(s);
        if (!card) return call(kNoCard);
        // newaddress.result overrides; otherwise a non-empty newaddress answers OK and an empty or
        // missing one answers NONE.
        if (card->has("newaddress.result")) return call(number(card->get("newaddress.result"), 0x41));
        return call(card->get("newaddress").empty() ? CARDSDK_STATUS_NONE : CARDSDK_STATUS_OK);
    }
    if (kind == CARDSDK_READ_CARD_NUMBER) {
        // A closed port answers WLTDEC_DEVICE_ERROR here, not kPortNotOpen as the other kinds do.
        if (s.openPort == 0) return call(WLTDEC_DEVICE_ERROR);
        // Without cardnumber in the scenario no file is written and the answer is
        // cardnumber.result, or 0.
        if (!s.scenario.cardNumber) return call(s.scenario.cardNumberResult.value_or(0));
        const std::string &number = *s.scenario.cardNumber;
        siph_write_file(fileInFolder(CARDSDK_CARD_NUMBER_FILE).c_str(),
                        reinterpret_cast<const unsigned char *>(number.data()), number.size());
        return call(s.scenario.cardNumberResult.value_or(CARDSDK_READ_OK));
    }
    return call(kCommandError);
}

int GetIdCardTxtInfo(void *record) {
    Call call("GetIdCardTxtInfo", "record");
    State &s = state();
    std::lock_guard lock(s.mutex);
    const Card *card = currentCard(s);
    if (!card) return call(kNoCard);
    if (!record) return call(kCommandError);
    // Each of the ten fields is written from the card, missing keys giving all-zero fields.
    for (const auto &f : kFields) putField(static_cast<unsigned char *>(record), f.offset, f.width, card->get(f.key));
    return call(CARDSDK_STATUS_OK);
}

#ifndef CARDSDK_STANDIN_LACKS_GETAPPADDRESS
int GetAppAddress(int kind, char *address, int size) {
    Call call("GetAppAddress", str(kind) + ", address, " + str(size));
    State &s = state();
    std::lock_guard lock(s.mutex);
    const Card *card = currentCard(s);
    // Only kind 1 with a non-empty newaddress yields text; no card, another kind or an empty
    // address answer NONE before the buffer is checked.
    if (!card || kind != 1 || card->get("newaddress").empty()) return call(CARDSDK_STATUS_NONE);
    if (!address || size < 0) return call(kCommandError);
    std::string gbk = toGbk(card->get("newaddress"));
    if (s.scenario.fullTexts) { // as an SDK that ignores size
        std::memcpy(address, gbk.c_str(), gbk.size() + 1);
        return call(CARDSDK_STATUS_OK);
    }
    // Cut to size bytes on whole characters, with a zero only when room is left, as in textGetter.
    std::size_t n = gbkCut(gbk, static_cast<std::size_t>(size));
    std::memcpy(address, gbk.data(), n);
    if (n < static_cast<std::size_t>(size)) address[n] = '\0';
    return call(CARDSDK_STATUS_OK);
}
#endif

int GetSAMIDToStr(int port, char *text, int flag) {
    Call call("GetSAMIDToStr", str(port) + ", text, " + str(flag));
    State &s = state();
    std::lock_guard lock(s.mutex);
    // The port given must be the one opened, not merely some open port.
    if (s.openPort == 0 || s.openPort != port) return call(kPortNotOpen);
    if (!text) return call(kCommandError);
    const std::string &sam = s.scenario.sam;
    if (s.scenario.fullTexts) { // as an SDK that ignores the buffer's size
        std::memcpy(text, sam.c_str(), sam.size() + 1);
        return call(s.scenario.samResult);
    }
    // At most CARDSDK_SAM_ID_BUFFER bytes; an ID of exactly that length gets no zero after it, and
    // samResult is returned whatever was copied.
    std::size_t n = sam.size() < CARDSDK_SAM_ID_BUFFER ? sam.size() : CARDSDK_SAM_ID_BUFFER;
    std::memcpy(text, sam.data(), n);
    if (n < CARDSDK_SAM_ID_BUFFER) text[n] = '\0';
    return call(s.scenario.samResult);
}

// Each getter reads one card key through textGetter.
int GetPeopleName(char *text, int *length) { return textGetter("GetPeopleName", "name", text, length); }
int GetPeopleSex(char *text, int *length) { return textGetter("GetPeopleSex", "sex", text, length); }
int GetPeopleNation(char *text, int *length) { return textGetter("GetPeopleNation", "nation", text, length); }
int GetPeopleAddress(char *text, int *length) { return textGetter("GetPeopleAddress", "address", text, length); }
int GetPeopleBirthday(char *text, int *length) { return textGetter("GetPeopleBirthday", "birth", text, length); }
int GetPeopleIDCode(char *text, int *length) { return textGetter("GetPeopleIDCode", "idnumber", text, length); }
int GetDepartment(char *text, int *length) { return textGetter("GetDepartment", "authority", text, length); }
int GetStartDate(char *text, int *length) { return textGetter("GetStartDate", "validfrom", text, length); }
int GetEndDate(char *text, int *length) { return textGetter("GetEndDate", "validto", text, length); }
int GetReserve(char *text, int *length) { return textGetter("GetReserve", "reserve", text, length); }

int GetPhotoBMP(unsigned char *bitmap, int *length) {
    Call call("GetPhotoBMP", "bitmap, length");
    State &s = state();
    std::lock_guard lock(s.mutex);
    const Card *card = currentCard(s);
    if (!card) return call(kNoCard);
    // The bitmap is built again from the card's photo value rather than read from the BMP file;
    // *length must be at least SIPH_BMP_SIZE and is set to it.
    if (!bitmap || !length || *length < SIPH_BMP_SIZE) return call(kCommandError);
    unsigned char photo[SIPH_SIZE];
    siph_make(static_cast<unsigned>(number(card->get("photo"), 1)), photo);
    std::vector<unsigned char> rgb(SIPH_RGB_SIZE);
    siph_decode(photo, sizeof photo, rgb.data());
    siph_bmp(rgb.data(), bitmap);
    *length = SIPH_BMP_SIZE;
    return call(CARDSDK_STATUS_OK);
}

int SetBaseData(const unsigned char *, int length) {
    // Only logs the call; the data is not kept.
    Call call("SetBaseData", "data, " + str(length));
    return call(CARDSDK_STATUS_OK);
}

int SetPhotoData(const unsigned char *, int length) {
    Call call("SetPhotoData", "data, " + str(length));
    return call(CARDSDK_STATUS_OK);
}

// ---- control -----------------------------------------------------------------

void cardsdk_standin_reset(void) {
    // Returns to the state before the first call: the next InitComm reads the scenario again, the
    // log and overlap count start empty, and an armed hold is dropped.
    State &s = state();
    std::lock_guard lock(s.mutex);
    s.log.clear();
    s.scenarioText.clear();
    s.scenarioRead = false;
    s.scenarioStamp = FileStamp{};
    s.scenario = Scenario{};
    s.readPos = 0;
    s.openPort = 0;
    s.card.clear();
    s.holdPort = 0;
    // released is set and waiters woken, so an InitComm held now returns at once.
    s.released = true;
    s.holdChanged.notify_all();
    overlaps.store(0);
}

size_t cardsdk_standin_log(char *buffer, size_t size) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    std::string text;
    for (const auto &line : s.log) text += line + "\n";
    if (buffer && size > 0) {
        // At most size - 1 bytes and a zero; the full length is returned either way, so a call
        // with size 0 reports how large a buffer must be.
        std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
    }
    return text.size();
}

int cardsdk_standin_overlaps(void) { return overlaps.load(); }

void cardsdk_standin_hold_initcomm(int port) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    // Arms a hold for the next InitComm on port; held and released are cleared so an earlier
    // release does not let it through.
    s.holdPort = port;
    s.held = false;
    s.released = false;
}

int cardsdk_standin_wait_held(int timeout_ms) {
    State &s = state();
    std::unique_lock lock(s.mutex);
    // 1 once a held InitComm is waiting, 0 when timeout_ms passes first.
    return s.holdChanged.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return s.held; }) ? 1 : 0;
}

void cardsdk_standin_release(void) {
    State &s = state();
    std::lock_guard lock(s.mutex);
    // holdPort is cleared too, so a hold not yet reached is dropped as well as a waiting one
    // freed.
    s.holdPort = 0;
    s.released = true;
    s.holdChanged.notify_all();
}

} // extern "C"
