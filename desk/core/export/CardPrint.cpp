#include "CardPrint.h"

#include <filesystem>
#include <system_error>

#include "CardSdkApi.h"
#include "DeskLog.h"
#include "SharedLibrary.h"
#include "uPublic.h"

namespace porvan {
namespace {

struct Renderer {
    SaveCardData2Bmp_fn save = nullptr;
    PrintCard_fn print = nullptr;
};

// Loaded at the first print and kept for the program's life, as a library
// imported at load time would be; a failed load is tried again next time.
bool loadRenderer(Renderer &r, std::string &error) {
    static SharedLibrary lib;
    const std::filesystem::path path = programFile(kDrawCardLibrary);
    if (!lib.isOpen() && !lib.open(path)) {
        error = path.string() + ": " + lib.error();
        return false;
    }
    r.save = lib.entry<SaveCardData2Bmp_fn>("SaveCardData2Bmp");
    r.print = lib.entry<PrintCard_fn>("PrintCard");
    if (!r.save || !r.print) {
        error = path.string() + ": " + (!r.save ? "SaveCardData2Bmp" : "PrintCard") + " is missing";
        lib.close();
        return false;
    }
    return true;
}

} // namespace

CardPrintResult PrintShownCard(const CardRecord &card, const std::string &photoBmp) {
    CardPrintResult result;
    Renderer renderer;
    if (!loadRenderer(renderer, result.detail)) {
        deskLog().error("card print: {}", result.detail);
        return result;
    }
    // The shown holder's photo, then the card drawn over it: created anew
    // 0600, never written through what was at the name.
    std::filesystem::path temp = programFile("temp.bmp");
    WriteStringToFile(temp, photoBmp, false, kPrivateFileMode);
    std::string path = temp.string();
    if (renderer.save(reinterpret_cast<const char *>(&card), path.c_str()) == 0) {
        result.outcome = CardPrintOutcome::RenderFailed;
        return result;
    }
    if (renderer.print(path.c_str(), 50, 50) == 0) {
        result.outcome = CardPrintOutcome::NoPrinter;
        return result;
    }
    std::error_code ec;
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(programFile("tt.bmp"), ec);
    result.outcome = CardPrintOutcome::Printed;
    return result;
}

} // namespace porvan
