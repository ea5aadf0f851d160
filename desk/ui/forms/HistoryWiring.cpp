#include "HistoryWiring.h"

#include <memory>

#include <QTableView>

#include "DeskLog.h"
#include "HistoryPageWidget.h"
#include "HistoryPhotoRows.h"
#include "HistoryWorker.h"
#include "JobWait.h"
#include "OutFileFrm.h"
#include "ShowIDInfoFrm.h"
#include "SqlDb.h"
#include "XmlHandOff.h"

namespace porvan {

namespace {

inline constexpr const char *kNothingToBackUpText = " 当前无可导出数据!";
inline constexpr const char *kHistoryTable = "ReadHistory";
inline constexpr const char *kPreparingHandOffText = "正在准备参数文件...";

std::string text(const sql::Statement &st, int column) {
    return st.isNull(column) ? std::string() : st.columnText(column);
}

// OutFileBtnClick: the query taken when the button was pressed, then the
// folder, then the export over every row of that query, the page's refresh
// held throughout (the dialogs serve it), its rows read on the history's
// worker, then the page shown again.
void exportPhotos(const HistoryWiring &w) {
    THistoryPage &page = w.page->page();
    THistoryPage::Operation op(page);
    if (!op) return;
    const HistoryQuery query = page.currentQuery();
    THistoryPage::RefreshHold hold(page);
    const QString folder = BrowseForFolder(w.mainForm);
    if (folder.isEmpty()) return;
    HistoryWorker &worker = page.worker();
    w.exportForm->setExport(
        [&worker, query]() -> std::unique_ptr<PhotoRowSource> {
            // Read on the worker; the form's own gauge and cancel serve.
            return std::make_unique<WorkerPhotoRows>(worker, query,
                                                     [](HistoryJob &job) { return serveEventsUntilEnded(job); });
        },
        std::filesystem::path(folder.toStdString()), w.decoder);
    w.exportForm->exec();
    page.showPageUnlessRefreshed(page.currentPage());
}

// The writing of InOut.ini on the history's worker: a wait for another
// program's lock on it does not hold the window.
KeyWriting onWorker(const HistoryWiring &w) {
    return [&w](const std::function<bool()> &write) {
        bool written = false;
        std::shared_ptr<HistoryJob> job =
            w.page->page().worker().post([&](HistoryJob &) { written = write(); }, kPreparingHandOffText);
        if (!serveEventsUntilDone(w.page, *job, QString::fromUtf8(kPreparingHandOffText)) || !job->done()) {
            job->cancel();
            job->wait(); // the program ends: the write is short once its lock is had
            return false;
        }
        return written;
    };
}

void importXml(const HistoryWiring &w) {
    THistoryPage::Operation op(w.page->page());
    if (!op) return;
    const QString xml = chooseImportXml(w.mainForm);
    if (xml.isEmpty()) return;
    ImportKeys keys;
    keys.xmlName = xml.toStdString();
    keys.dbName = w.database->file.string();
    keys.dbPass = std::string(w.database->password.view());
    keys.tableName = kHistoryTable;
    keys.mainWindow = w.mainForm->windowTitle().toStdString();
    const HandOff outcome = handOffImport(keys, onWorker(w));
    if (outcome == HandOff::KeysFailed) deskLog().warn("XML import: InOut.ini could not be written");
    if (const std::string problem = handOffProblem(outcome, kImportProgram); !problem.empty()) w.page->errorBox(problem);
}

void backupXml(const HistoryWiring &w) {
    THistoryPage &page = w.page->page();
    THistoryPage::Operation op(page);
    if (!op) return;
    if (page.rows().empty()) {
        w.page->notice(kNothingToBackUpText);
        return;
    }
    // The search as it was when the button was pressed: the save dialog
    // serves refreshes while it is open.
    BackupKeys keys;
    keys.strSql = page.currentQuery().strSql();
    THistoryPage::RefreshHold hold(page);
    const QString xml = chooseBackupXml(w.mainForm);
    if (xml.isEmpty()) return;
    keys.xmlName = xml.toStdString();
    keys.dbName = w.database->file.string();
    keys.dbPass = std::string(w.database->password.view());
    const HandOff outcome = handOffBackup(keys, onWorker(w));
    if (outcome == HandOff::KeysFailed) deskLog().warn("XML backup: InOut.ini could not be written");
    if (const std::string problem = handOffProblem(outcome, kBackupProgram); !problem.empty()) w.page->errorBox(problem);
}

// The page's index of the row with this ID, -1 when it is not shown.
int rowIndexOf(const HistoryPageWidget &page, qint64 id) {
    const auto &rows = page.rowsModel->rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].id == id) return static_cast<int>(i);
    return -1;
}

} // namespace

std::optional<PreviewRow> readPreviewRow(sql::Database &db, std::int64_t id) {
    sql::Statement st = db.prepare("SELECT h.姓名,h.性别,h.民族,h.出生日期,h.家庭住址,h.身份证号码,h.签发机关,h.开始有效期,"
                                   "h.截止有效期,p.照片信息 FROM ReadHistoryRows h LEFT JOIN ReadHistoryPhoto p ON p.ID = h.ID"
                                   " WHERE h.ID = ?");
    st.bind(1, id);
    if (!st.step()) return std::nullopt;
    PreviewRow row;
    row.name = text(st, 0);
    row.sex = text(st, 1);
    row.nation = text(st, 2);
    row.birth = text(st, 3);
    row.address = text(st, 4);
    row.idNumber = text(st, 5);
    row.authority = text(st, 6);
    row.validFrom = text(st, 7);
    row.validTo = text(st, 8);
    row.photo = st.isNull(9) ? std::string() : st.columnBlob(9);
    return row;
}

void wireHistoryPage(const HistoryWiring &w) {
    HistoryPageWidget *page = w.page;
    QObject::connect(page, &HistoryPageWidget::photoExportRequested, page, [w] { exportPhotos(w); });
    QObject::connect(page, &HistoryPageWidget::xmlImportRequested, page, [w] { importXml(w); });
    QObject::connect(page, &HistoryPageWidget::xmlBackupRequested, page, [w] { backupXml(w); });

    TShowIDInfoFrm *preview = w.preview;
    preview->watchGrid(page->dbg_ShowInfo);
    preview->logic().showRow = [w](int row) {
        const auto &rows = w.page->rowsModel->rows();
        if (row < 1 || row > static_cast<int>(rows.size()) || !w.connection->isOpen()) return;
        try {
            if (auto found = readPreviewRow(w.connection->db(), rows[static_cast<std::size_t>(row - 1)].id))
                w.preview->showHistoryRow(*found);
        } catch (const std::exception &e) {
            // A preview that cannot be read shows nothing.
            deskLog().warn("card preview: {}", e.what());
        }
    };
    QObject::connect(page, &HistoryPageWidget::rowHovered, preview, [w](qint64 id, QPoint) {
        const int index = rowIndexOf(*w.page, id);
        if (index < 0) {
            w.preview->logic().hoverNone();
            return;
        }
        w.preview->logic().hoverRow(index + 1, static_cast<int>(w.page->rowsModel->rows().size()));
    });
    QObject::connect(page, &HistoryPageWidget::hoverLeft, preview, [w] { w.preview->logic().hoverNone(); });
}

} // namespace porvan
