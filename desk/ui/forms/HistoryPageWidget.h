// The history page "find" as a Qt widget: the view of THistoryPage. The
// grid dbg_ShowInfo is a read-only QTableView over the page's rows that
// never scrolls; the search, paging and operation controls sit where the
// skin's layout puts them.
//
// For the photo export, the XML hand-offs and the card preview the widget
// offers the query in force (page()), a hold on refreshes, the hovered row,
// and the three buttons as signals.
#pragma once

#include <memory>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>
#include <QWidget>

#include "HistoryPage.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTableView;
class QTimeEdit;

namespace porvan {

class SpeedButton;

// The page's rows for the grid.
class HistoryRowsModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<HistoryListRow> rows);
    const std::vector<HistoryListRow> &rows() const { return rows_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<HistoryListRow> rows_;
};

// The column picker's OK with no column checked.
inline constexpr const char *kNoExcelFieldText = " 请至少选择一个导出项!";

// TExcelFieldSelFrm: the Excel export's column picker.
class TExcelFieldSelFrm : public QDialog {
    Q_OBJECT
public:
    explicit TExcelFieldSelFrm(QWidget *owner = nullptr);

    QLabel *Label1;
    QListWidget *CheckListBox1;
    QPushButton *Button1;
    QPushButton *Button2;

    // Filled by Button1.
    QString ExcelFileName;
    QStringList SelectedFields;

protected:
    void showEvent(QShowEvent *event) override;
    // The save dialog; empty when it was cancelled.
    virtual QString runSaveDialog();

private:
    void okClicked();
};

class HistoryPageWidget : public QWidget, public HistoryPageView {
    Q_OBJECT
public:
    HistoryPageWidget(HistoryWorker &worker, QWidget *parent = nullptr);
    ~HistoryPageWidget() override;

    THistoryPage &page() { return *page_; }
    // The card font on the grid and the name and address edits, as on the
    // read page's labels; the grid's rows grow to fit it.
    void useCardFont(const QString &family);
    HistoryPageHooks &hooks() { return *page_; }

    // ---- HistoryPageView
    void showRows(const std::vector<HistoryListRow> &rows) override;
    void setRecordCountText(const std::string &text) override;
    void setPageLabel(const std::string &text) override;
    void setPageEditText(const std::string &text) override;
    int currentRow() const override;
    int rowsPerPageFit() const override;
    void presetPickers(const DateTime &startDate, const DateTime &time, const DateTime &endDate) override;
    HistorySearchControls searchControls() const override;
    void notice(const std::string &text) override;
    bool confirm(const std::string &text) override;
    void errorBox(const std::string &text) override;
    void plainMessage(const std::string &text) override;
    std::optional<ExcelExportChoice> chooseExcelExport() override;
    std::unique_ptr<LongWork> beginWork(const std::string &label) override;
    bool waitForJob(HistoryJob &job, const std::string &label) override;
    std::unique_ptr<PrintLayout> layoutPrint(TableSnapshot snapshot, LongWork &work) override;
    void previewPrint(PrintLayout &layout) override;

    // How long work runs before its progress dialog shows.
    int progressDelayMs = 500;

    QTableView *dbg_ShowInfo;
    HistoryRowsModel *rowsModel;
    QCheckBox *cb_SearchStartDateTime, *cb_SearchEndDateTime, *cb_SearchIDNum, *cb_SearchName, *AddrChBox, *SexChBox;
    QDateEdit *dtp_StartDate, *dtp_EndDate;
    QTimeEdit *dtp_StartTime, *dtp_EndTime;
    QLineEdit *e_SearchIDNum, *e_SearchName, *AddrEdit;
    QComboBox *SexComb;
    SpeedButton *sb_SearchRec, *sb_AllRec, *But_prior, *But_next;
    QLineEdit *MaskE_page;
    QLabel *l_SearchRecCount, *lblCount;
    SpeedButton *SB_delete, *SB_deleteall, *SB_Printdata, *SB_Excel, *OutFileBtn, *SB_Import, *SB_Backup;
    TExcelFieldSelFrm *ExcelFieldSelFrm;

signals:
    // The pointer rests on the grid row with this ID (global position), or
    // has left the rows.
    void rowHovered(qint64 id, QPoint globalPos);
    void hoverLeft();
    // The photo export, XML import and XML backup buttons.
    void photoExportRequested();
    void xmlImportRequested();
    void xmlBackupRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void buildSearch();
    void buildGrid();
    void buildPaging();
    void buildActions();
    void orderTabs();
    void fitColumns();

    std::unique_ptr<THistoryPage> page_;
    QPixmap background_;
    qint64 hoveredId_ = -1;
};

} // namespace porvan
