// The reader object: wraps the reader SDK (libcardsdk.so in the program
// folder), finds the reader's port, reads a card into its CardRecord, reads
// the additional address and turns status codes into texts.
//
// One object per process. Its reads run on the polling thread; the self
// test calls it from the user-interface thread while the polling thread
// waits in a message send, so no two SDK calls overlap.
#pragma once

#include <functional>
#include <string>

#include "CardRecord.h"
#include "CardSdkApi.h"
#include "SharedLibrary.h"

namespace porvan {

class TPorvan {
public:
    // Clears sdkFailed; port is where the next poll opens, mode is kept with
    // the object (the main form passes port 1 and mode 0).
    TPorvan(int port, int mode);
    // Frees the SDK when it was loaded.
    ~TPorvan();
    TPorvan(const TPorvan &) = delete;
    TPorvan &operator=(const TPorvan &) = delete;

    // Loads libcardsdk.so from the program folder and binds its entry points
    // by name. On failure the library is freed again and message says why:
    // the library missing, or the name of an entry point this program calls
    // that the library lacks. message is empty on success.
    bool LoadSdk(std::string &message);
    bool Loaded() const { return sdkModule_.isOpen(); }

    // InitComm on port; 1 means opened. -1 (or no SDK loaded) sets sdkFailed,
    // which each call clears first.
    int OpenPort(int port);
    // The port scan: USB ports 1001-1016, then serial ports 1-16, the first
    // that opens wins; a -1 stops the scan. When found, port holds it and
    // PortNum is saved to the settings file. stop, when given, is asked
    // before each open: a true ends the scan with nothing found.
    bool FindPort(const std::function<bool()> &stop = {});
    // One base read into card: result 1 when a card was read, 2 when not.
    // The record and the photo files of the last read are cleared first, so
    // nothing of the previous card is left for this one.
    void ReadBase(int &result);
    // The additional address into card.NewAddress (an open port needed);
    // false when it could not be read.
    bool ReadNewAddress();
    // After a successful read: the texts, the photo from XP.wlt, and zp.bmp
    // copied to photo.bmp (photo.bmp removed when the read left no zp.bmp).
    void FetchCardData();

    // Kind 1: SDK status codes; kind 2: decoder and read results.
    static std::string StatusText(int kind, int code);

    // ---- the SDK calls of the self test ----
    int InitComm(int port);
    int CloseComm();
    int Read_Content(int kind);
    // GetSAMIDToStr into a buffer with room to spare; the text read within
    // its documented 31 bytes.
    std::string GetSAMIDToStr(int port, int &status);
    // The card number Read_Content(5) left: at most the first 29 bytes of
    // IINSNDN.bin, up to a zero byte; empty when the file is missing.
    static std::string CardNumberText();

    int Mode() const { return mode_; }

    // Where the next poll opens: 1001-1016 USB, 1-16 serial; 0 after a scan
    // that found nothing.
    int port = 1;
    // The last card read.
    CardRecord card{};

private:
    void freeSdk();
    void fetchCardTexts();

    SharedLibrary sdkModule_;
    int mode_ = 0;
    InitComm_fn initComm_ = nullptr;
    CloseComm_fn closeComm_ = nullptr;
    Authenticate_fn authenticate_ = nullptr;
    Read_Content_fn readContent_ = nullptr;
    GetIdCardTxtInfo_fn getIdCardTxtInfo_ = nullptr;
    GetAppAddress_fn getAppAddress_ = nullptr;
    GetSAMIDToStr_fn getSamIdToStr_ = nullptr;
};

// Texts of LoadSdk's failures.
std::string SdkMissingMessage();
// The library is there but was not loaded: refusal (SharedLibrary::refusal)
// names it, its owner or mode and what to do.
std::string SdkRefusedMessage(const std::string &refusal);
std::string SdkLacksEntryMessage(const char *name);

} // namespace porvan
