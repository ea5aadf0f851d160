/*
 * Builds reproducible synthetic read-history rows and card records from an index and a seed. mix
 * hashes the input, and Draw chains mix into a stream of values that choose each field of a Person
 * from fixed tables. generatedRow maps an index to one of a limited set of people and adds a read
 * time spaced by index. newCard turns a row into a card record with a serial-based number.
 * generateHistory tops the table up to a requested row count in one transaction.
 */
#include "HistoryGenerator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "GbkText.h"
#include "uPublic.h"

namespace porvan::bench {
namespace {

// splitmix64: a good, cheap hash of an index.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Successive values drawn from one key.
class Draw {
public:
    explicit Draw(std::uint64_t key) : state_(mix(key)) {}
    // Each value is mix of the previous state, so a key fixes the whole sequence; adding or moving
    // any draw changes every field drawn after it.
    std::uint64_t next() { return state_ = mix(state_); }
    // n must not be 0; the remainder lies in 0..n-1.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
    // The index is drawn over all N entries, so a value listed several times, as in kNations, is
    // picked more often.
    template <class T, std::size_t N> const T &pick(const std::array<T, N> &items) { return items[below(N)]; }

private:
    std::uint64_t state_;
};

struct Region {
    const char *code;
    const char *place;
    const char *authority;
};

constexpr std::array<Region, 10> kRegions{{
    {"110101", "北京市东城区", "北京市公安局东城分局"},
    {"110105", "北京市朝阳区", "北京市公安局朝阳分局"},
    {"310101", "上海市黄浦区", "上海市公安局黄浦分局"},
    {"440106", "广东省广州市天河区", "广州市公安局天河分局"},
    {"440305", "广东省深圳市南山区", "深圳市公安局南山分局"},
    {"330106", "浙江省杭州市西湖区", "杭州市公安局西湖分局"},
    {"510107", "四川省成都市武侯区", "成都市公安局武侯区分局"},
    {"420106", "湖北省武汉市武昌区", "武汉市公安局武昌分局"},
    {"610113", "陕西省西安市雁塔区", "西安市公安局雁塔分局"},
    {"320102", "江苏省南京市玄武区", "南京市公安局玄武分局"},
}};

constexpr std::array<const char *, 38> kSurnames{
    "王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱", "胡", "郭", "何", "高", "林",
    "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯", "邓", "曹", "彭", "曾", "萧", "田", "董", "欧阳", "司马", "诸葛"};

constexpr std::array<const char *, 44> kGiven{"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇",
                                               "艳", "杰", "娟", "涛", "明", "超", "秀", "霞", "平", "刚", "桂",
                                               "英", "华", "玉", "兰", "建", "国", "文", "辉", "鹏", "飞", "婷",
                                               "雪", "琳", "晨", "宇", "浩", "然", "欣", "怡", "子", "涵", "轩"};

constexpr std::array<const char *, 10> kStreets{"人民路", "解放路", "中山路", "建设路", "和平街",
                                                "新华路", "长安街", "朝阳路", "文化路", "胜利街"};

// Mostly 汉, as on real cards.
constexpr std::array<const char *, 16> kNations{"汉", "汉", "汉", "汉", "汉", "汉", "汉", "汉",
                                                "汉", "回", "满", "壮", "蒙古", "维吾尔", "藏", "苗"};

std::string digits(std::uint64_t value, int width) {
    char buf[32];
    // Zero-padded to at least width digits, and a wider value is not cut; digits(7, 3) is "007".
    std::snprintf(buf, sizeof buf, "%0*llu", width, static_cast<unsigned long long>(value));
    return buf;
}

// Eight digits, year first: packed(1980, 5, 3) is "19800503".
std::string packed(int year, int month, int day) { return digits(year, 4) + digits(month, 2) + digits(day, 2); }

std::string address(Draw &d, const Region &region) {
    // House number 1..300. Half of the addresses also get a building 1..30, a unit 1..6 and a room
    // of floor times 100 plus 101..104; below(30)=4 and below(4)=2 give room 503.
    std::string text = std::string(region.place) + d.pick(kStreets) + std::to_string(1 + d.below(300)) + "号";
    if (d.below(2)) text += std::to_string(1 + d.below(30)) + "栋" + std::to_string(1 + d.below(6)) + "单元" +
                            std::to_string(101 + d.below(30) * 100 + d.below(4)) + "室";
    // The result is passed through cutToChars with a limit of 35.
    return std::string(cutToChars(text, 35));
}

DateTime readTimeOf(std::uint64_t index) {
    using namespace std::chrono;
    sys_seconds start = sys_days{year{2019} / January / 1} + hours{8};
    // Rows are 30 seconds apart, so index 2880 is exactly one day after index 0, at the same time
    // of day.
    sys_seconds t = start + seconds{static_cast<std::int64_t>(index) * 30};
    sys_days day = floor<days>(t);
    year_month_day ymd{day};
    hh_mm_ss hms{t - day};
    return DateTime{int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day())), int(hms.hours().count()),
                    int(hms.minutes().count()), int(hms.seconds().count())};
}

struct Person {
    std::string idNumber, name, sex, nation, birth, address, authority, validFrom, validTo, newAddress, photo;
};

Person personOf(std::uint64_t person, std::uint64_t seed) {
    // The same person number and seed always rebuild the same person.
    Draw d(person * 0x100000001B3ull ^ seed);
    Person p;
    const Region &home = d.pick(kRegions);
    int year = 1950 + static_cast<int>(d.below(56));
    int month = 1 + static_cast<int>(d.below(12));
    // Days stop at 28, so every month gives a valid date.
    int day = 1 + static_cast<int>(d.below(28));
    bool male = d.below(2) == 0;
    // Sequence digits: the last one odd for men.
    std::uint64_t sequence = d.below(50) * 2 + (male ? 1 : 0);
    // Six region digits, eight birth digits and three sequence digits make 17 digits.
    std::string id = home.code + packed(year, month, day) + digits(sequence, 3);
    static constexpr int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i) sum += (id[static_cast<std::size_t>(i)] - '0') * weights[i];
    // A weighted sum of the 17 digits, taken modulo 11, picks the eighteenth character from the
    // string, which may be 'X'.
    p.idNumber = id + "10X98765432"[sum % 11];
    p.name = std::string(d.pick(kSurnames)) + d.pick(kGiven) + (d.below(3) ? d.pick(kGiven) : "");
    p.sex = male ? "男" : "女";
    p.nation = d.pick(kNations);
    p.birth = formatDate(DateTime{year, month, day});
    p.address = address(d, home);
    p.authority = home.authority;
    int fromYear = 2008 + static_cast<int>(d.below(16));
    int fromMonth = 1 + static_cast<int>(d.below(12));
    int fromDay = 1 + static_cast<int>(d.below(28));
    p.validFrom = formatDate(DateTime{fromYear, fromMonth, fromDay});
    // The age at the start of validity sets the term. At 46 or more the end is the long-term text,
    // at 26..45 it is 20 years, and below that 10 years. Issued at age 30, the card runs 20 years
    // to the same month and day.
    int age = fromYear - year;
    if (age >= 46) p.validTo = "长期";
    else p.validTo = formatDate(DateTime{fromYear + (age >= 26 ? 20 : 10), fromMonth, fromDay});
    // About one person in ten gets a new address, which may lie in any region.
    if (d.below(10) == 0) p.newAddress = address(d, d.pick(kRegions));
    p.photo.resize(kPhotoSize);
    // Each draw fills eight photo bytes, lowest byte first.
    for (std::size_t i = 0; i < kPhotoSize; i += 8) {
        std::uint64_t v = d.next();
        for (std::size_t k = 0; k < 8; ++k) p.photo[i + k] = static_cast<char>(v >> (8 * k));
    }
    return p;
}

} // namespace

std::uint64_t generatedPerson(std::uint64_t index, std::uint64_t seed) {
    // Many indexes map to the same one of kGeneratedPeople people, so persons repeat across rows.
    // The seed changes both which person an index gets and what that person's fields are.
    return mix(index ^ mix(seed)) % kGeneratedPeople;
}

std::string generatedIdNumber(std::uint64_t person, std::uint64_t seed) { return personOf(person, seed).idNumber; }

HistoryRow generatedRow(std::uint64_t index, std::uint64_t seed) {
    Person p = personOf(generatedPerson(index, seed), seed);
    HistoryRow row;
    // The read time depends on the index alone, not on the seed.
    row.readTime = formatDateTime(readTimeOf(index));
    row.idNumber = std::move(p.idNumber);
    row.name = std::move(p.name);
    row.sex = std::move(p.sex);
    row.nation = std::move(p.nation);
    row.birth = std::move(p.birth);
    row.address = std::move(p.address);
    row.authority = std::move(p.authority);
    row.validFrom = std::move(p.validFrom);
    row.validTo = std::move(p.validTo);
    row.newAddress = std::move(p.newAddress);
    row.photo = std::move(p.photo);
    return row;
}

CardRecord newCard(std::uint64_t index, std::uint64_t serial) {
    HistoryRow row = generatedRow(index);
    auto packedOf = [](const std::optional<std::string> &date) {
        std::string out;
        // Drops every '-' from the date; an empty optional gives an empty string.
        if (date)
            for (char c : *date)
                if (c != '-') out += c;
        return out;
    };
    CardRecord card{};
    char id[32];
    // The generated number is replaced by "99" and the serial padded to 16 digits; serial 42 gives
    // "990000000000000042".
    std::snprintf(id, sizeof id, "99%016llu", static_cast<unsigned long long>(serial));
    setField(card.IdNumber, id);
    setField(card.Name, row.name);
    setField(card.Sex, row.sex);
    setField(card.Nation, row.nation);
    setField(card.Birth, packedOf(row.birth));
    setField(card.Address, row.address);
    setField(card.Authority, row.authority);
    setField(card.ValidFrom, packedOf(row.validFrom));
    // The long-term text is kept as it is; dates lose their separators.
    setField(card.ValidTo, row.validTo == "长期" ? row.validTo : packedOf(row.validTo));
    setField(card.NewAddress, row.newAddress);
    // Copies no more bytes than the card's photo buffer holds.
    std::memcpy(card.Photo, row.photo.data(), std::min(row.photo.size(), sizeof card.Photo));
    return card;
}

GenerateReport generateHistory(const DatabaseConfig &config, std::uint64_t rows,
                               const std::function<void(std::uint64_t)> &progress, std::uint64_t seed) {
    auto check = [](const DbStatus &s) {
        if (!s.ok()) throw std::runtime_error(s.detail);
    };
    HistoryConnection conn;
    HistoryStartup startup = StartHistoryDatabase(conn, config);
    check(startup.schema);
    check(startup.connection);
    if (startup.created) { // the second start's migration: the file as it is in use
        conn.close();
        check(WidenEndDateColumn(config));
        check(initadoq(conn, config));
    }
    sql::Database &db = conn.db();
    GenerateReport report;
    report.rowsBefore = static_cast<std::uint64_t>(db.queryInt64("SELECT count(*) FROM ReadHistoryRows"));
    report.rowsAfter = report.rowsBefore;
    // When there are already enough rows, nothing is written and seconds keeps its default.
    if (report.rowsBefore >= rows) return report;

    auto started = std::chrono::steady_clock::now();
    // One big transaction: a rollback journal keeps only the few pages that
    // existed before (the log would take every new page twice), no syncs
    // until the end, and room for the indexes in memory.
    db.exec("PRAGMA journal_mode = DELETE");
    db.exec("PRAGMA synchronous = OFF");
    // A negative cache_size is in KiB, so this asks for 256 MiB.
    db.exec("PRAGMA cache_size = -262144");
    {
        sql::Transaction t(db);
        HistoryRowWriter writer(db);
        // Indexes continue from rowsBefore, so the indexes of rows already present are not
        // generated again.
        for (std::uint64_t i = report.rowsBefore; i < rows; ++i) {
            writer.insert(generatedRow(i, seed));
            // progress receives the running row count every 50000 rows: 50000, then 100000, and so
            // on.
            if (progress && (i + 1) % 50000 == 0) progress(i + 1);
        }
        t.commit();
    }
    // After the commit, full syncs and the write-ahead log are restored for later use of the file.
    db.exec("PRAGMA synchronous = FULL");
    db.exec("PRAGMA journal_mode = WAL");
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // rowsAfter is counted again from the table rather than worked out.
    report.rowsAfter = static_cast<std::uint64_t>(db.queryInt64("SELECT count(*) FROM ReadHistoryRows"));
    conn.close();
    return report;
}

} // namespace porvan::bench
