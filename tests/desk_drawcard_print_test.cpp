// The stand-in card renderer, loaded with dlopen as the desk program loads
// it: a fixture card drawn from its GBK text record and photo (front above
// back), and printed to PDF through the injectable printer.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPrinterInfo>

#include <dlfcn.h>

#include <cstring>
#include <sstream>

#include "CardRecord.h"
#include "CardSdkApi.h"
#include "GbkText.h"
#include "WorkFolder.h"
#include "desk/PrintReadBack.h"
#include "uPublic.h"

namespace fs = std::filesystem;
using namespace porvan;
using znt::test::commandOutput;
using znt::test::pdfInfo;
using znt::test::pdfPages;
using znt::test::quoted;

namespace {

const auto *const registered = ::testing::AddGlobalTestEnvironment(new znt::test::GuiEnvironment);

constexpr int kWidth = 323, kSide = 204;
const QColor kPhotoColour(0xC0, 0x30, 0xA0);

struct Renderer {
    void *handle = nullptr;
    SaveCardData2Bmp_fn save = nullptr;
    PrintCard_fn print = nullptr;
    Renderer() {
        handle = ::dlopen(DRAWCARD_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        save = reinterpret_cast<SaveCardData2Bmp_fn>(::dlsym(handle, "SaveCardData2Bmp"));
        print = reinterpret_cast<PrintCard_fn>(::dlsym(handle, "PrintCard"));
    }
    ~Renderer() {
        if (handle) ::dlclose(handle);
    }
};

CardRecord fixtureCard() {
    CardRecord card{};
    setField(card.Name, "张三丰", true);
    setField(card.Sex, "男", true);
    setField(card.Nation, "汉", true);
    setField(card.Birth, "19900101", true);
    setField(card.Address, "北京市朝阳区建国路88号院3号楼2单元501室", true);
    setField(card.IdNumber, "11010519900101123X", true);
    setField(card.Authority, "北京市公安局朝阳分局", true);
    setField(card.ValidFrom, "20100101", true);
    setField(card.ValidTo, "长期", true);
    return card;
}

// A photo of one colour with a darker band, as a BMP at path.
void writePhoto(const fs::path &path) {
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(kPhotoColour);
    for (int y = 90; y < 126; ++y)
        for (int x = 0; x < 102; ++x) photo.setPixelColor(x, y, kPhotoColour.darker(200));
    ASSERT_TRUE(photo.save(QString::fromStdString(path.string()), "BMP"));
}

// Pixels that differ between two images inside a rectangle.
int differing(const QImage &a, const QImage &b, QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

class DrawCardTest : public ::testing::Test {
protected:
    void TearDown() override { ::unsetenv("DRAWCARD_PRINTER"); }
    QImage render(const CardRecord &card, const fs::path &bmp) {
        writePhoto(bmp);
        if (renderer.save(reinterpret_cast<const char *>(&card), bmp.c_str()) == 0) return {};
        return QImage(QString::fromStdString(bmp.string()));
    }

    znt::test::WorkFolder work;
    Renderer renderer;
};

TEST_F(DrawCardTest, DrawsTheFrontAboveTheBackIntoThePhotoFile) {
    ASSERT_NE(renderer.save, nullptr) << ::dlerror();
    ASSERT_NE(renderer.print, nullptr);
    fs::path bmp = work.path() / "temp.bmp";
    QImage card = render(fixtureCard(), bmp);
    ASSERT_FALSE(card.isNull());
    EXPECT_EQ(ReadFileToString(bmp).substr(0, 2), "BM");
    EXPECT_EQ(card.size(), QSize(kWidth, 2 * kSide));
    // For a look at it: the test's working folder keeps a PNG.
    card.save(QString::fromStdString((fs::path(TEST_ARTEFACTS) / "desk_drawcard_card.png").string()));

    // The photo sits in its frame on the front, not on the back.
    EXPECT_EQ(QColor(card.pixel(259, 60)), kPhotoColour);
    EXPECT_NE(QColor(card.pixel(259, kSide + 60)), kPhotoColour);

    // Each text is drawn where the layout puts it: an empty record leaves
    // those places blank.
    CardRecord blank{};
    QImage empty = render(blank, work.path() / "blank.bmp");
    ASSERT_FALSE(empty.isNull());
    struct Place {
        const char *what;
        QRect where;
    } places[] = {
        {"name", {52, 20, 100, 18}},          {"sex", {52, 46, 30, 18}},
        {"nation", {126, 46, 40, 18}},        {"birth", {52, 72, 120, 18}},
        {"address", {52, 100, 150, 40}},      {"ID number", {100, 168, 200, 18}},
        {"authority", {122, kSide + 136, 150, 18}}, {"validity", {122, kSide + 164, 150, 18}},
    };
    for (const Place &p : places) EXPECT_GT(differing(card, empty, p.where), 20) << p.what;
    // The labels and the back's titles are there either way.
    EXPECT_EQ(differing(card, empty, {18, 20, 30, 18}), 0);
    EXPECT_EQ(differing(card, empty, {92, kSide + 18, 200, 70}), 0);
}

// The card's longest texts are drawn whole inside their places: a name of
// 15 characters (into the photo before), an address of 35, an authority of
// 15 (the record's most each).
TEST_F(DrawCardTest, TheLongestTextsAreDrawnWholeInsideTheirPlaces) {
    CardRecord card = fixtureCard();
    setField(card.Name, "阿卜杜热合曼·买买提艾力江古丽", true);
    setField(card.Address, "新疆维吾尔自治区乌鲁木齐市天山区解放南路街道办事处幸福路社区一二三四号", true);
    setField(card.Authority, "新疆生产建设兵团第十二师公安局", true);
    const QImage drawn = render(card, work.path() / "long.bmp");
    CardRecord none = card;
    setField(none.Name, "", true);
    setField(none.Address, "", true);
    setField(none.Authority, "", true);
    const QImage without = render(none, work.path() / "none.bmp");
    ASSERT_FALSE(drawn.isNull());
    ASSERT_FALSE(without.isNull());
    drawn.save(QString::fromStdString((fs::path(TEST_ARTEFACTS) / "desk_drawcard_longest.png").string()));
    struct Place {
        const char *what;
        QRect inside, beyond;
    } places[] = {
        {"name", {52, 14, 150, 30}, {202, 12, 12, 34}},
        {"name below", {52, 14, 150, 30}, {52, 44, 150, 2}},
        {"address", {52, 100, 150, 64}, {202, 98, 12, 68}},
        {"authority", {122, kSide + 130, 195, 30}, {317, kSide + 126, kWidth - 317, 38}},
    };
    for (const Place &p : places) {
        EXPECT_GT(differing(drawn, without, p.inside), 20) << p.what;
        EXPECT_EQ(differing(drawn, without, p.beyond), 0) << p.what;
    }
}

TEST_F(DrawCardTest, OddInputsAreRefusedOrDrawnWithoutAPhoto) {
    CardRecord card = fixtureCard();
    const char *record = reinterpret_cast<const char *>(&card);
    EXPECT_EQ(renderer.save(nullptr, (work.path() / "a.bmp").c_str()), 0);
    EXPECT_EQ(renderer.save(record, nullptr), 0);
    EXPECT_EQ(renderer.save(record, ""), 0);
    EXPECT_EQ(renderer.save(record, (work.path() / "missing" / "a.bmp").c_str()), 0);
    EXPECT_FALSE(fs::exists(work.path() / "missing"));

    // A photo file that is no picture (a raw card photo): the card is drawn
    // with an empty photo frame.
    fs::path wlt = work.path() / "tt.Bmp";
    ASSERT_TRUE(WriteStringToFile(wlt, std::string(1024, '\x5a'), false));
    ASSERT_NE(renderer.save(record, wlt.c_str()), 0);
    QImage drawn(QString::fromStdString(wlt.string()));
    EXPECT_EQ(drawn.size(), QSize(kWidth, 2 * kSide));
    EXPECT_NE(QColor(drawn.pixel(259, 60)), kPhotoColour);

    // A JPEG photo under a bitmap's name (the preview's large photos) is
    // drawn by its content.
    fs::path jpeg = work.path() / "tt2.Bmp";
    QImage photo(102, 126, QImage::Format_RGB32);
    photo.fill(kPhotoColour);
    ASSERT_TRUE(photo.save(QString::fromStdString(jpeg.string()), "JPEG"));
    ASSERT_NE(renderer.save(record, jpeg.c_str()), 0);
    QColor centre = QImage(QString::fromStdString(jpeg.string())).pixel(259, 60);
    EXPECT_NEAR(centre.red(), kPhotoColour.red(), 12);
    EXPECT_NEAR(centre.blue(), kPhotoColour.blue(), 12);

    // Full fields without a terminating zero, cut inside a GBK character.
    std::memset(&card, '\xB0', kCardTextRecordSize);
    EXPECT_NE(renderer.save(record, (work.path() / "full.bmp").c_str()), 0);
}

TEST_F(DrawCardTest, PrintsTheDrawnCardAtRealSizeToThePrinterGiven) {
    fs::path bmp = work.path() / "temp.bmp";
    ASSERT_FALSE(render(fixtureCard(), bmp).isNull());
    fs::path pdf = work.path() / "card.pdf";
    ::setenv("DRAWCARD_PRINTER", ("pdf:" + pdf.string()).c_str(), 1);
    ASSERT_NE(renderer.print(bmp.c_str(), 50, 50), 0);
    ASSERT_EQ(pdfPages(pdf), 1);
    EXPECT_EQ(pdfInfo(pdf, "Title"), "居民身份证");
    // The drawn card is printed as it is: its one picture, whole.
    std::string images = commandOutput("pdfimages -list " + quoted(pdf));
    std::vector<std::string> sizes; // width x height of each picture
    std::istringstream lines(images);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string page, num, type, width, height;
        if (words >> page >> num >> type >> width >> height && type == "image") sizes.push_back(width + "x" + height);
    }
    EXPECT_EQ(sizes, std::vector<std::string>{std::to_string(kWidth) + "x" + std::to_string(2 * kSide)}) << images;
    // At 72 dpi: 50 mm from the paper's edges, 85.6 mm wide.
    commandOutput("pdftoppm -r 72 -png -singlefile " + quoted(pdf) + " " + quoted(work.path() / "page"));
    QImage page(QString::fromStdString((work.path() / "page.png").string()));
    ASSERT_FALSE(page.isNull());
    page.save(QString::fromStdString((fs::path(TEST_ARTEFACTS) / "desk_drawcard_print.png").string()));
    const double mm = 72 / 25.4;
    auto white = [&](double xmm, double ymm) { return QColor(page.pixel(int(xmm * mm), int(ymm * mm))) == Qt::white; };
    EXPECT_TRUE(white(45, 45));
    EXPECT_FALSE(white(52, 52));
    EXPECT_FALSE(white(50 + 85.6 - 2, 50 + 108 - 2));
    EXPECT_TRUE(white(50 + 85.6 + 3, 80));
    EXPECT_TRUE(white(80, 50 + 108 + 3));
    // The photo's colour where the front's photo frame is printed.
    QColor photo(page.pixel(int((50 + 259 * 85.6 / kWidth) * mm), int((50 + 60 * 85.6 / kWidth) * mm)));
    EXPECT_NEAR(photo.red(), kPhotoColour.red(), 12);
    EXPECT_NEAR(photo.blue(), kPhotoColour.blue(), 12);
}

TEST_F(DrawCardTest, NoPrinterOrNoCardPrintsNothing) {
    fs::path bmp = work.path() / "temp.bmp";
    ASSERT_FALSE(render(fixtureCard(), bmp).isNull());
    ::setenv("DRAWCARD_PRINTER", "none", 1);
    EXPECT_EQ(renderer.print(bmp.c_str(), 50, 50), 0);

    fs::path pdf = work.path() / "card.pdf";
    ::setenv("DRAWCARD_PRINTER", ("pdf:" + pdf.string()).c_str(), 1);
    EXPECT_EQ(renderer.print((work.path() / "missing.bmp").c_str(), 50, 50), 0);
    EXPECT_EQ(renderer.print(nullptr, 50, 50), 0);
    EXPECT_FALSE(fs::exists(pdf));

    // Without a stand-in the system's printers decide (none on a build machine).
    ::unsetenv("DRAWCARD_PRINTER");
    if (QPrinterInfo::availablePrinters().isEmpty()) {
        EXPECT_EQ(renderer.print(bmp.c_str(), 50, 50), 0);
    }
}

} // namespace
