/*
 * Prints the card on screen through a drawing library loaded at run time. loadRenderer opens the
 * library from the program folder and looks up its two entry points. PrintShownCard writes the
 * photo bitmap to temp.bmp, has the library render the card record, then prints that file. The
 * outcome records which step stopped, and the temporary bitmaps are removed only after a print.
 */
#include "CardPrint.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "DeskLog.h"
#include "DrawCardData.h"
#include "uPublic.h"

namespace porvan {
namespace {

struct Renderer {
    SaveCardData2BmpFn save = nullptr;
    PrintCardFn print = nullptr;
};

// Loaded once and kept for the program's life, as a library imported at
// load time would be.
bool loadRenderer(Renderer &r, std::string &error) {
    std::string path = programFile(kDrawCardLibrary).string();
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *e = dlerror();
        error = path + ": " + (e ? e : "cannot be loaded");
        return false;
    }
    r.save = reinterpret_cast<SaveCardData2BmpFn>(dlsym(lib, "SaveCardData2Bmp"));
    r.print = reinterpret_cast<PrintCardFn>(dlsym(lib, "PrintCard"));
    // Both symbols must resolve; otherwise the library is closed again and the error names the
    // first one missing.
    if (!r.save || !r.print) {
        error = path + ": " + (!r.save ? "SaveCardData2Bmp" : "PrintCard") + " is missing";
        dlclose(lib);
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
    // The same temp.bmp path goes to the photo write, the renderer and the printer.
    std::filesystem::path temp = programFile("temp.bmp");
    WriteStringToFile(temp, photoBmp, false);
    std::string path = temp.string();
    // The record is handed over as the raw bytes it occupies in memory, so CardRecord's layout
    // must be what the library reads; a zero return means rendering failed.
    if (renderer.save(reinterpret_cast<const char *>(&card), path.c_str()) == 0) {
        result.outcome = CardPrintOutcome::RenderFailed;
        return result;
    }
    if (renderer.print(path.c_str(), 50, 50) == 0) {
        result.outcome = CardPrintOutcome::NoPrinter;
        return result;
    }
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove(temp, ec);
    std::filesystem::remove(programFile("tt.bmp"), ec);
    result.outcome = CardPrintOutcome::Printed;
    return result;
}

} // namespace porvan
