/*
 * Builds the history page's Qt controls, grid, paging and action buttons, then makes page_ from
 * the worker and *this. Button presses, Enter in the page edit and edits go to page_. Mouse hovers
 * over grid rows go out as signals carrying the record id. The view section's methods read and set
 * those controls and open the notice, question, Excel picker, progress and print preview dialogs.
 * Rows live in HistoryRowsModel, replaced whole for each page shown.
 */
#include "HistoryPageWidget.h"
#include "TablePrint.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QValidator>
#include <QTableView>
#include <QTimeEdit>

#include "DeskFont.h"
#include "DialogFolder.h"
#include "Frm_MessageO.h"
#include "Frm_MessageT.h"
#include "JobWait.h"
#include "KeyboardFocus.h"
#include "PreviewKeys.h"
#include "SkinArt.h"
#include "SkinLayout.h"
#include "SpeedButton.h"

namespace porvan {
namespace {

// Conversions between the page's std::string texts and Qt strings, UTF-8 both ways.
QString qs(const std::string &s) { return QString::fromStdString(s); }
std::string ss(const QString &s) { return s.toStdString(); }

QDate toQDate(const DateTime &t) { return QDate(t.year, t.month, t.day); }
QTime toQTime(const DateTime &t) { return QTime(t.hour, t.minute, t.second); }
// fromQDate leaves the time fields zero and fromQTime leaves the date fields zero, so each picker
// pair is read back as two separate DateTimes.
DateTime fromQDate(const QDate &d) { return DateTime{d.year(), d.month(), d.day(), 0, 0, 0}; }
DateTime fromQTime(const QTime &t) { return DateTime{0, 0, 0, t.hour(), t.minute(), t.second()}; }

// Long work as a modal progress dialog with a cancel button, shown once the
// work has run for a moment. Its steps serve the event loop (and with it the
// window registry), at most every few hundredths of a second.
class ProgressWork : public LongWork {
public:
    // Without cancellable the dialog has no cancel: work that cannot be
    // undone once begun.
    ProgressWork(QWidget *owner, const QString &label, int delayMs, bool cancellable = true)
        : dialog_(label, QStringLiteral("取消"), 0, 0, owner) {
        // nullptr removes the cancel button from the dialog.
        if (!cancellable) dialog_.setCancelButton(nullptr);
        // While the dialog shows, the application's other windows take no input, though
        // processEvents still serves their events.
        dialog_.setWindowModality(Qt::ApplicationModal);
        // The dialog is held back for delayMs, so short work can finish before it ever appears.
        dialog_.setMinimumDuration(delayMs);
        // With auto-close and auto-reset off, reaching the maximum neither hides nor resets the
        // dialog. It goes away only when the ProgressWork holding it is destroyed.
        dialog_.setAutoClose(false);
        dialog_.setAutoReset(false);
        // The constructor's 0–0 range shows a busy bar until the first update sets a real maximum.
        dialog_.setValue(0);
        // The clock starts now, so the first update waits about 30 ms unless the work is already
        // done.
        since_.start();
    }
    bool step(std::size_t done, std::size_t total) override {
        // Updates at most about every 30 ms, and always on the last step, so the bar ends full.
        // Steps in between only read wasCanceled.
        if (since_.elapsed() >= 30 || done == total) {
            since_.restart();
            // A range the bar can hold.
            const int max = static_cast<int>(std::min<std::size_t>(total, 1000000));
            // The maximum is capped at 1,000,000. For example, total 3,000,000 and done 1,500,000
            // give max 1,000,000 and value 500,000. Total 0 gives max 0 and value 0, with no
            // division.
            const int value = total ? static_cast<int>(static_cast<double>(done) / total * max) : 0;
            if (dialog_.maximum() != max) dialog_.setMaximum(max);
            // min keeps a done larger than total from setting the value past the maximum.
            dialog_.setValue(std::min(value, max));
            // Lets the dialog paint and its cancel button be clicked while the caller's loop runs
            // on this thread.
            QCoreApplication::processEvents();
        }
        // Checked on every step, not only on updates. False tells the caller to stop.
        return !dialog_.wasCanceled();
    }

private:
    QProgressDialog dialog_;
    QElapsedTimer since_;
};

// The snapshot laid out on the printer the preview paints on.
class PrinterLayout : public PrintLayout {
public:
    // layout stays empty until layoutPrint fills it, and pageCount reports 0 until then.
    explicit PrinterLayout(TableSnapshot snapshot) : table(std::move(snapshot)), printer(QPrinter::HighResolution) {
        // The job's name, and the file's when printed to a file.
        printer.setDocName(QString::fromUtf8(kHistoryPrintTitle));
    }
    const TableSnapshot &snapshot() const override { return table; }
    int pageCount() const override { return layout ? layout->pageCount() : 0; }

    TableSnapshot table;
    QPrinter printer;
    // Empty until layoutPrint sets it, and empty when layoutTable gave no layout.
    std::optional<TableLayout> layout;
};

// The search edits take no control characters, typed, pasted or composed.
class NoControlChars : public QValidator {
public:
    using QValidator::QValidator;
    State validate(QString &input, int &pos) const override {
        // Walks backward, so removing a character does not shift the ones still to be checked.
        for (qsizetype i = input.size(); i-- > 0;) {
            const char16_t c = input.at(i).unicode();
            // Removes C0 controls, DEL, C1 controls and the Unicode line and paragraph separators.
            if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
                input.remove(i, 1);
                // The cursor moves left only for removals before it. For example, "a\tb" with the
                // cursor at 3 becomes "ab" with the cursor at 2.
                if (pos > i) --pos;
            }
        }
        // Always Acceptable, since the refused characters are already gone.
        return Acceptable;
    }
};

} // namespace

// ---- model ---------------------------------------------------------------------

void HistoryRowsModel::setRows(std::vector<HistoryListRow> rows) {
    // The reset bracket tells attached views that every old index is invalid.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int HistoryRowsModel::rowCount(const QModelIndex &parent) const {
    // A flat list: only the invisible root has children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryRowsModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(kHistoryGridColumns.size());
}

QVariant HistoryRowsModel::data(const QModelIndex &index, int role) const {
    // The row is checked against the current count. The column is not checked, so every row's
    // cells must hold one entry per kHistoryGridColumns column.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) return {};
    const std::string &cell = rows_[static_cast<std::size_t>(index.row())].cells[static_cast<std::size_t>(index.column())];
    // A text another program wrote can be a million characters long: laid
    // out whole at every paint it would hold the window for seconds. A cell
    // shows far less than this anyway; the cut falls between characters.
    constexpr std::size_t kCellBytes = 4096;
    // The cut is stepped back over UTF-8 continuation bytes. If byte 4096 is the second byte of a
    // character starting at 4095, n drops to 4095 and that character is left out whole.
    std::size_t n = std::min(cell.size(), kCellBytes);
    while (n < cell.size() && n > 0 && (static_cast<unsigned char>(cell[n]) & 0xC0) == 0x80) --n;
    return QString::fromUtf8(cell.data(), static_cast<qsizetype>(n));
}

QVariant HistoryRowsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    // Only horizontal headers have captions, one per kHistoryGridColumns entry.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 ||
        section >= static_cast<int>(kHistoryGridColumns.size()))
        return {};
    return QString::fromUtf8(kHistoryGridColumns[static_cast<std::size_t>(section)]);
}

// ---- column picker -------------------------------------------------------------

TExcelFieldSelFrm::TExcelFieldSelFrm(QWidget *owner) : QDialog(owner) {
    setWindowTitle(QStringLiteral("导出EXCEL"));
    setFixedSize(202, 266);
    Label1 = new QLabel(QStringLiteral("导出项:"), this);
    Label1->setGeometry(12, 8, 178, 18);
    CheckListBox1 = new QListWidget(this);
    CheckListBox1->setGeometry(12, 28, 178, 196);
    // Every export field starts checked, in kExcelExportFields order.
    for (const char *f : kExcelExportFields) {
        auto *item = new QListWidgetItem(QString::fromUtf8(f), CheckListBox1);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        item->setCheckState(Qt::Checked);
    }
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setGeometry(22, 232, 75, 25);
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setGeometry(106, 232, 75, 25);
    connect(Button1, &QPushButton::clicked, this, &TExcelFieldSelFrm::okClicked);
    // Cancel ends with result 2 and okClicked with 1. chooseExcelExport accepts only 1, so
    // reject's 0 from the window's close also counts as no choice.
    connect(Button2, &QPushButton::clicked, this, [this] { done(2); });
}

void TExcelFieldSelFrm::showEvent(QShowEvent *event) {
    // Each showing checks every field again, so unchecks from an earlier export are not kept.
    for (int i = 0; i < CheckListBox1->count(); ++i) CheckListBox1->item(i)->setCheckState(Qt::Checked);
    // Centred on the owner's top-level window each time it opens.
    if (auto *o = parentWidget()) move(o->window()->geometry().center() - rect().center());
    QDialog::showEvent(event);
}

QString TExcelFieldSelFrm::runSaveDialog() {
    const QString chosen = QFileDialog::getSaveFileName(this, QString(), dialogFolder(),
                                                        QStringLiteral("Excel文件(xls) (*.xls);;所有文件(xls) (*)"));
    // An empty name is passed through unchanged. rememberDialogFile ignores it, so the remembered
    // folder stays.
    rememberDialogFile(chosen);
    return chosen;
}

void TExcelFieldSelFrm::okClicked() {
    // No column: said before a file name is asked for; the picker stays.
    bool anyChecked = false;
    // Once one checked item is found, the rest are not asked.
    for (int i = 0; i < CheckListBox1->count(); ++i) anyChecked = anyChecked || CheckListBox1->item(i)->checkState() == Qt::Checked;
    // With no column checked, the notice is shown and the picker returns without closing, so the
    // operator can check columns and try again.
    if (!anyChecked) {
        TFrm_MessageO box(this);
        box.Lab_Caption->setText(QString::fromUtf8(kNoExcelFieldText));
        box.exec();
        return;
    }
    QString name = runSaveDialog();
    // No file name closes the picker as cancelled with result 2, rather than going back to the
    // list.
    if (name.isEmpty()) {
        done(2);
        return;
    }
    // The results are written only once a name is chosen. SelectedFields holds the checked
    // captions in list order, cleared from any earlier export.
    ExcelFileName = name;
    SelectedFields.clear();
    for (int i = 0; i < CheckListBox1->count(); ++i)
        if (CheckListBox1->item(i)->checkState() == Qt::Checked) SelectedFields << CheckListBox1->item(i)->text();
    done(1);
}

// ---- the page ------------------------------------------------------------------

HistoryPageWidget::HistoryPageWidget(HistoryWorker &worker, QWidget *parent) : QWidget(parent) {
    setFixedSize(layout::kMainNotebook.width, layout::kMainNotebook.height);
    background_ = skin::picture(QStringLiteral("PAGEFIND"), size());
    setFont(deskFont(QString::fromUtf8(kSongFamily), -12));
    // orderTabs chains controls from all four build steps, so it must come after them.
    buildSearch();
    buildGrid();
    buildPaging();
    buildActions();
    orderTabs();
    // The picker is made once and reused, and its checks are reset on each showing.
    ExcelFieldSelFrm = new TExcelFieldSelFrm(this);
    // page_ is made last, after every control exists, since it is given the whole widget.
    page_ = std::make_unique<THistoryPage>(worker, *this);
}

HistoryPageWidget::~HistoryPageWidget() = default;

void HistoryPageWidget::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The background was made at the page's fixed size, so it is drawn at the origin unscaled.
    p.drawPixmap(0, 0, background_);
}

void HistoryPageWidget::buildSearch() {
    // The search controls' layout rectangles are relative to the search group and are shifted by
    // its origin.
    const QPoint g(layout::kFindSearchGroup.x, layout::kFindSearchGroup.y);
    auto place = [&](QWidget *w, layout::SkinRect r) { w->setGeometry(skin::rect(r).translated(g)); };
    auto box = [&](const char *caption, layout::SkinRect r) {
        auto *c = new QCheckBox(QString::fromUtf8(caption), this);
        place(c, r);
        return c;
    };
    cb_SearchStartDateTime = box("开始时间：", layout::kFindCbStart);
    cb_SearchEndDateTime = box("结束时间：", layout::kFindCbEnd);
    cb_SearchIDNum = box("身份证号：", layout::kFindCbIdNum);
    cb_SearchName = box("姓名：", layout::kFindCbName);
    SexChBox = box("性别：", layout::kFindCbSex);
    AddrChBox = box("地址：", layout::kFindCbAddr);

    auto date = [&](layout::SkinRect r) {
        auto *d = new QDateEdit(this);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        d->setCalendarPopup(true);
        place(d, r);
        return d;
    };
    auto time = [&](layout::SkinRect r) {
        auto *t = new QTimeEdit(this);
        t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
        place(t, r);
        return t;
    };
    dtp_StartDate = date(layout::kFindStartDate);
    dtp_StartTime = time(layout::kFindStartTime);
    dtp_EndDate = date(layout::kFindEndDate);
    dtp_EndTime = time(layout::kFindEndTime);
    // Each edit starts disabled, matching its unchecked box, and its typed length is capped at the
    // given limit: 18 for the ID, 20 for the name and the address.
    auto edit = [&](layout::SkinRect r, int limit) {
        auto *e = new QLineEdit(this);
        e->setMaxLength(limit);
        e->setEnabled(false);
        place(e, r);
        return e;
    };
    e_SearchIDNum = edit(layout::kFindIdNum, 18);
    e_SearchName = edit(layout::kFindName, 20);
    AddrEdit = edit(layout::kFindAddr, 20);
    // Each validator is parented to its edit and deleted with it.
    for (QLineEdit *e : {e_SearchIDNum, e_SearchName, AddrEdit}) e->setValidator(new NoControlChars(e));
    SexComb = new QComboBox(this);
    SexComb->addItems({QStringLiteral("男"), QStringLiteral("女")});
    SexComb->setCurrentIndex(0);
    // The sex combo starts on 男 and disabled until its box is checked.
    SexComb->setEnabled(false);
    place(SexComb, layout::kFindSex);

    sb_SearchRec = new SpeedButton(QStringLiteral("查询"), this);
    place(sb_SearchRec, layout::kFindSbSearch);
    sb_AllRec = new SpeedButton(QStringLiteral("全部记录"), this);
    place(sb_AllRec, layout::kFindSbAll);

    // A click sets the controls' enabled state to the box's checked state. When focus is true,
    // checking the box also moves focus to the first control. Only clicked is connected, so
    // setChecked from code leaves the controls as they are.
    auto enables = [this](QCheckBox *box, std::initializer_list<QWidget *> controls, bool focus) {
        // The list is copied into a vector because the initializer_list's array does not outlive
        // the enables call.
        connect(box, &QCheckBox::clicked, this, [box, controls = std::vector<QWidget *>(controls), focus] {
            for (QWidget *c : controls) c->setEnabled(box->isChecked());
            if (focus && box->isChecked()) controls.front()->setFocus();
        });
    };
    enables(cb_SearchStartDateTime, {dtp_StartDate, dtp_StartTime}, false);
    enables(cb_SearchEndDateTime, {dtp_EndDate, dtp_EndTime}, false);
    enables(cb_SearchIDNum, {e_SearchIDNum}, true);
    enables(cb_SearchName, {e_SearchName}, true);
    enables(AddrChBox, {AddrEdit}, true);
    enables(SexChBox, {SexComb}, true);
    // Enter in any of the three search edits clicks this button too, so it takes the same path as
    // a mouse click.
    connect(sb_SearchRec, &SpeedButton::clicked, this, [this] {
        cb_SearchStartDateTime->setFocus();
        page_->search();
    });
    connect(sb_AllRec, &SpeedButton::clicked, this, [this] { page_->showAllRecords(); });
    // Enter in a search text runs the search.
    for (QLineEdit *e : {e_SearchIDNum, e_SearchName, AddrEdit})
        connect(e, &QLineEdit::returnPressed, sb_SearchRec, &SpeedButton::click);
}

void HistoryPageWidget::useCardFont(const QString &family) {
    // Only the grid and the name and address edits take the card font, while the ID edit keeps the
    // page font.
    for (QWidget *w : {static_cast<QWidget *>(dbg_ShowInfo), static_cast<QWidget *>(e_SearchName),
                       static_cast<QWidget *>(AddrEdit)}) {
        QFont f = w->font();
        f.setFamily(family);
        w->setFont(f);
    }
    // Row height follows the new font by the same rule buildGrid uses, line height plus 6, which
    // rowsPerPageFit then reads.
    dbg_ShowInfo->verticalHeader()->setDefaultSectionSize(QFontMetrics(dbg_ShowInfo->font()).height() + 6);
}

void HistoryPageWidget::orderTabs() {
    // Each box before its control, row by row as the page shows them, then
    // the grid, the paging and the operations.
    const std::vector<QWidget *> chain{cb_SearchStartDateTime, dtp_StartDate, dtp_StartTime, cb_SearchEndDateTime,
                                       dtp_EndDate, dtp_EndTime, cb_SearchIDNum, e_SearchIDNum, cb_SearchName,
                                       e_SearchName, SexChBox, SexComb, AddrChBox, AddrEdit, sb_SearchRec, sb_AllRec,
                                       dbg_ShowInfo, But_prior, But_next, MaskE_page, SB_delete, SB_deleteall,
                                       SB_Printdata, SB_Excel, OutFileBtn, SB_Import, SB_Backup};
    // setTabOrder links one pair at a time, so the chain is built pair by pair. Every pointer in
    // it must already be built.
    for (std::size_t i = 1; i < chain.size(); ++i) setTabOrder(chain[i - 1], chain[i]);
}

void HistoryPageWidget::buildGrid() {
    dbg_ShowInfo = new QTableView(this);
    dbg_ShowInfo->setGeometry(skin::rect(layout::kFindGrid));
    // The model is parented to the view, which deletes it.
    rowsModel = new HistoryRowsModel(dbg_ShowInfo);
    dbg_ShowInfo->setModel(rowsModel);
    dbg_ShowInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbg_ShowInfo->setSelectionBehavior(QAbstractItemView::SelectRows);
    dbg_ShowInfo->setSelectionMode(QAbstractItemView::SingleSelection);
    dbg_ShowInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dbg_ShowInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    dbg_ShowInfo->setWordWrap(false);
    dbg_ShowInfo->verticalHeader()->hide();
    dbg_ShowInfo->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of the font's line height plus 6 pixels, and rowsPerPageFor sizes a
    // page from it.
    dbg_ShowInfo->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
    dbg_ShowInfo->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    dbg_ShowInfo->horizontalHeader()->setHighlightSections(false);
    dbg_ShowInfo->setMouseTracking(true);
    // The viewport's mouse moves, leaves and wheel turns reach eventFilter.
    dbg_ShowInfo->viewport()->installEventFilter(this);
    // The grid never scrolls: the wheel and the keys stay on the page shown.
    dbg_ShowInfo->setAutoScroll(false);
    // Tab leaves the grid for the paging buttons; the arrows move the row.
    dbg_ShowInfo->setTabKeyNavigation(false);
    // The current row, the one 删除 acts on, stays marked as plainly when
    // the focus is on a button or a search field.
    QPalette marked = dbg_ShowInfo->palette();
    // The inactive highlight colours are copied from the active ones.
    for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        marked.setColor(QPalette::Inactive, role, marked.color(QPalette::Active, role));
    dbg_ShowInfo->setPalette(marked);
    // At this point the viewport may still be 0 wide, which fitColumns covers with its fallback
    // width.
    fitColumns();
}

void HistoryPageWidget::fitColumns() {
    // The design widths, scaled to the grid's width.
    int total = 0;
    for (int w : kHistoryGridWidths) total += w;
    // A viewport width of 0, not yet laid out, falls back to the grid's design width less 2.
    const int avail = dbg_ShowInfo->viewport()->width() > 0 ? dbg_ShowInfo->viewport()->width()
                                                              : layout::kFindGrid.width - 2;
    int used = 0;
    for (int i = 0; i < static_cast<int>(kHistoryGridWidths.size()); ++i) {
        // Every column but the last takes its share rounded down, and the last takes what remains,
        // so the widths sum to avail exactly. For example, design widths 1, 1, 1 and avail 100
        // give 33, 33, 34.
        int w = i + 1 == static_cast<int>(kHistoryGridWidths.size()) ? avail - used
                                                                     : kHistoryGridWidths[i] * avail / total;
        dbg_ShowInfo->setColumnWidth(i, w);
        used += w;
    }
}

void HistoryPageWidget::buildPaging() {
    But_prior = new SpeedButton(QStringLiteral("上一页"), this);
    But_prior->setGeometry(skin::rect(layout::kFindPrior));
    But_next = new SpeedButton(QStringLiteral("下一页"), this);
    But_next->setGeometry(skin::rect(layout::kFindNext));
    auto *to = new QLabel(QStringLiteral("到"), this);
    to->setGeometry(skin::rect(layout::kFindToLabel));
    MaskE_page = new QLineEdit(QStringLiteral("1"), this);
    // At most 8 characters. In the filter below, carriage return (13) is refused whatever
    // pageEditAcceptsKey says, as Enter is taken in eventFilter instead.
    MaskE_page->setMaxLength(8);
    // Typed, pasted or composed: only digits get in; Tab still moves on.
    MaskE_page->setValidator(
        new CharFilterValidator([](char32_t c) { return c != 13 && pageEditAcceptsKey(static_cast<int>(c)); }, MaskE_page));
    MaskE_page->setGeometry(skin::rect(layout::kFindPageEdit));
    // Key presses pass through eventFilter so that Enter reaches page_->pageEditEnter.
    MaskE_page->installEventFilter(this);
    auto *pg = new QLabel(QStringLiteral("页"), this);
    pg->setGeometry(skin::rect(layout::kFindPageLabel));
    l_SearchRecCount = new QLabel(this);
    l_SearchRecCount->setGeometry(skin::rect(layout::kFindRecCount));
    lblCount = new QLabel(this);
    lblCount->setGeometry(skin::rect(layout::kFindPageCount));
    lblCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    connect(But_prior, &SpeedButton::clicked, this, [this] { page_->priorPage(); });
    connect(But_next, &SpeedButton::clicked, this, [this] { page_->nextPage(); });
}

void HistoryPageWidget::buildActions() {
    const char *captions[layout::kFindActionCount] = {"删除",     "全部删除", "打印",   "导出Excel",
                                                      "导出照片", "XML导入",  "XML备份"};
    SpeedButton **buttons[layout::kFindActionCount] = {&SB_delete,  &SB_deleteall, &SB_Printdata, &SB_Excel,
                                                       &OutFileBtn, &SB_Import,    &SB_Backup};
    // Buttons sit in one row, each kFindActionStep further right. Captions and pointers are paired
    // by index, so both arrays must keep the same order.
    for (int i = 0; i < layout::kFindActionCount; ++i) {
        *buttons[i] = new SpeedButton(QString::fromUtf8(captions[i]), this);
        (*buttons[i])
            ->setGeometry(layout::kFindActionRow.x + i * layout::kFindActionStep, layout::kFindActionRow.y,
                          layout::kFindActionWidth, layout::kFindActionRow.height);
    }
    connect(SB_delete, &SpeedButton::clicked, this, [this] { page_->deleteCurrent(); });
    connect(SB_deleteall, &SpeedButton::clicked, this, [this] { page_->deleteAll(); });
    connect(SB_Printdata, &SpeedButton::clicked, this, [this] { page_->printData(); });
    connect(SB_Excel, &SpeedButton::clicked, this, [this] { page_->exportExcel(); });
    // These three only emit the widget's signals. The others call page_.
    connect(OutFileBtn, &SpeedButton::clicked, this, &HistoryPageWidget::photoExportRequested);
    connect(SB_Import, &SpeedButton::clicked, this, &HistoryPageWidget::xmlImportRequested);
    connect(SB_Backup, &SpeedButton::clicked, this, &HistoryPageWidget::xmlBackupRequested);
}

bool HistoryPageWidget::eventFilter(QObject *watched, QEvent *event) {
    // Return and Enter here go to pageEditEnter with the edit's text and are consumed. Every other
    // key goes on to the edit.
    if (watched == MaskE_page && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            page_->pageEditEnter(ss(MaskE_page->text()));
            return true;
        }
        return false;
    }
    if (watched == dbg_ShowInfo->viewport()) {
        if (event->type() == QEvent::MouseMove) {
            auto *m = static_cast<QMouseEvent *>(event);
            // rowAt gives -1 below the last row, which counts as leaving the rows.
            const int row = dbg_ShowInfo->rowAt(m->position().toPoint().y());
            const auto &rows = rowsModel->rows();
            if (row < 0 || row >= static_cast<int>(rows.size())) {
                // hoverLeft is sent once per leaving, not on every move outside the rows.
                if (hoveredId_ != -1) {
                    hoveredId_ = -1;
                    emit hoverLeft();
                }
            } else if (rows[static_cast<std::size_t>(row)].id != hoveredId_) {
                // rowHovered fires only when the hovered record id changes, not on each move
                // within a row.
                hoveredId_ = rows[static_cast<std::size_t>(row)].id;
                emit rowHovered(hoveredId_, m->globalPosition().toPoint());
            }
        } else if (event->type() == QEvent::Leave) {
            // Leave always sends hoverLeft, even when no row was hovered.
            hoveredId_ = -1;
            emit hoverLeft();
        } else if (event->type() == QEvent::Wheel) {
            // The wheel is consumed, so it cannot scroll the grid off the page shown.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- view ----------------------------------------------------------------------

void HistoryPageWidget::showRows(const std::vector<HistoryListRow> &rows) {
    // The rows are copied into the model, replacing the last page's rows whole.
    rowsModel->setRows(rows);
    // Columns are refitted because the viewport may have gained its real width since buildGrid.
    fitColumns();
    // Reset so the next mouse move reports its row, even if the new page has the same id under the
    // mouse.
    hoveredId_ = -1;
    // Every page shown starts on its first row, as a query opened anew
    // does: no row position is carried over from another result.
    if (!rows.empty()) dbg_ShowInfo->selectRow(0);
}

void HistoryPageWidget::setRecordCountText(const std::string &text) { l_SearchRecCount->setText(qs(text)); }
void HistoryPageWidget::setPageLabel(const std::string &text) { lblCount->setText(qs(text)); }
void HistoryPageWidget::setPageEditText(const std::string &text) { MaskE_page->setText(qs(text)); }

// -1 when no row is current, as on an empty page.
int HistoryPageWidget::currentRow() const { return dbg_ShowInfo->currentIndex().row(); }

// How many fixed-height rows fit in the grid below its header, from the grid's height, the header
// height and the row height.
int HistoryPageWidget::rowsPerPageFit() const {
    return rowsPerPageFor(dbg_ShowInfo->height(), dbg_ShowInfo->horizontalHeader()->height(),
                          dbg_ShowInfo->verticalHeader()->defaultSectionSize());
}

// One time value presets both time pickers.
void HistoryPageWidget::presetPickers(const DateTime &startDate, const DateTime &time, const DateTime &endDate) {
    dtp_StartDate->setDate(toQDate(startDate));
    dtp_StartTime->setTime(toQTime(time));
    dtp_EndDate->setDate(toQDate(endDate));
    dtp_EndTime->setTime(toQTime(time));
}

// Every text and date is read whether or not its box is checked. The checked flags say which of
// them count.
HistorySearchControls HistoryPageWidget::searchControls() const {
    HistorySearchControls c;
    c.startChecked = cb_SearchStartDateTime->isChecked();
    c.startDate = fromQDate(dtp_StartDate->date());
    c.startTime = fromQTime(dtp_StartTime->time());
    c.endChecked = cb_SearchEndDateTime->isChecked();
    c.endDate = fromQDate(dtp_EndDate->date());
    c.endTime = fromQTime(dtp_EndTime->time());
    c.idChecked = cb_SearchIDNum->isChecked();
    c.idText = ss(e_SearchIDNum->text());
    c.nameChecked = cb_SearchName->isChecked();
    c.nameText = ss(e_SearchName->text());
    c.addressChecked = AddrChBox->isChecked();
    c.addressText = ss(AddrEdit->text());
    c.sexChecked = SexChBox->isChecked();
    // The combo's caption, 男 or 女.
    c.sexText = ss(SexComb->currentText());
    return c;
}

void HistoryPageWidget::notice(const std::string &text) {
    TFrm_MessageO box(this);
    box.Lab_Caption->setText(qs(text));
    box.exec();
}

bool HistoryPageWidget::confirm(const std::string &text) {
    TFrm_MessageT box(this);
    box.Lab_Caption->setText(qs(text));
    box.exec();
    // Answer decides, not exec's result: only OK gives true.
    return box.Answer == TFrm_MessageT::kAnswerOk;
}

void HistoryPageWidget::errorBox(const std::string &text) {
    // Standard Qt boxes titled with the application's display name, unlike the skinned boxes
    // notice and confirm use.
    QMessageBox::critical(this, QApplication::applicationDisplayName(), qs(text));
}

void HistoryPageWidget::plainMessage(const std::string &text) {
    QMessageBox::information(this, QApplication::applicationDisplayName(), qs(text));
}

std::optional<ExcelExportChoice> HistoryPageWidget::chooseExcelExport() {
    // Only result 1, set by okClicked once a file and columns are chosen, counts. 2 from cancel
    // and 0 from reject give nullopt.
    if (ExcelFieldSelFrm->exec() != 1) return std::nullopt;
    ExcelExportChoice choice;
    choice.fileName = ss(ExcelFieldSelFrm->ExcelFileName);
    for (const QString &f : ExcelFieldSelFrm->SelectedFields) choice.fields.push_back(ss(f));
    return choice;
}

std::unique_ptr<LongWork> HistoryPageWidget::beginWork(const std::string &label) {
    // Each call makes a new cancellable progress dialog owned by the returned object, which closes
    // when the caller drops it.
    return std::make_unique<ProgressWork>(this, qs(label), progressDelayMs);
}

bool HistoryPageWidget::waitForJob(HistoryJob &job, const std::string &label) {
    return serveEventsUntilDone(this, job, qs(label), progressDelayMs);
}

std::unique_ptr<PrintLayout> HistoryPageWidget::layoutPrint(TableSnapshot snapshot, LongWork &work) {
    // The snapshot moves into the layout object, which owns the printer it is laid out on.
    auto laid = std::make_unique<PrinterLayout>(std::move(snapshot));
    laid->layout = layoutTable(laid->printer, laid->snapshot(), &work);
    // When layoutTable gives no layout, nullptr is returned and the snapshot goes with the
    // discarded object.
    if (!laid->layout) return nullptr;
    return laid;
}

void HistoryPageWidget::previewPrint(PrintLayout &layout) {
    // The cast holds only for layouts made by layoutPrint.
    auto &laid = static_cast<PrinterLayout &>(layout);
    // The preview paints on the printer held in laid, and paintRequested runs again on each change
    // of paper or orientation.
    QPrintPreviewDialog preview(&laid.printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, &preview, [this, &laid, &preview](QPrinter *p) {
        // Another paper or orientation chosen in the preview: laid out anew,
        // which can be cancelled (nothing is painted yet).
        std::optional<TableLayout> fresh;
        // The stored layout is reused while it fits the printer's current page. Otherwise a fresh
        // one is made under a cancellable dialog, and only for this painting.
        const TableLayout *use = laid.layout ? &*laid.layout : nullptr;
        if (!use || !use->fits(*p)) {
            std::unique_ptr<LongWork> work = beginWork("正在生成打印页面...");
            fresh = layoutTable(*p, laid.snapshot(), work.get());
            use = fresh ? &*fresh : nullptr;
        }
        // Once the painter has begun, the printer's job holds every page
        // painted (its end completes the job, and the print engines cannot
        // abort one): the pages are painted to the end, with no cancel.
        bool painted = false;
        if (use) {
            ProgressWork work(this, QStringLiteral("正在生成打印页面..."), progressDelayMs, false);
            // A zero result from paintTable counts as not painted.
            painted = paintTable(*p, laid.snapshot(), *use, kHistoryPrintTitle, &work) != 0;
        }
        // With nothing painted the preview is closed, queued through a zero timer so the reject
        // runs after this handler returns rather than inside it.
        if (!painted) QTimer::singleShot(0, &preview, &QDialog::reject);
    });
    givePrintKeys(preview);
    preview.exec();
}

} // namespace porvan
