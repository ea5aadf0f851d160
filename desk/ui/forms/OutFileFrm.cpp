/*
 * Builds the skinned, frameless photo export dialog and runs one export per showing. A showing
 * that the window system did not cause queues ExportPhotos. ExportPhotos opens the rows, holds the
 * history refresh and drives PhotoExporter. Its progress callback moves the gauge, pumps events
 * and reports whether a stop was asked. Every close passes through FormCloseQuery: after "完成" it
 * closes at once, while a confirmed close during an export only sets stopRequested_, and
 * ExportPhotos closes the form once the export returns. exportEnded is emitted when the export
 * fails and when it succeeds.
 */
#include "OutFileFrm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QTimer>

#include "DeskFont.h"
#include "DeskLog.h"
#include "Frm_MessageT.h"
#include "ImageBtn.h"
#include "ImageTitle.h"
#include "SkinArt.h"
#include "SkinImage.h"
#include "SkinLayout.h"
#include "SpeedButton.h"

namespace porvan {

namespace {
const QString kDone = QStringLiteral("完成");
const QString kCancel = QStringLiteral("取消");
} // namespace

TOutFileFrm::TOutFileFrm(QWidget *owner) : QDialog(owner, Qt::FramelessWindowHint | Qt::Dialog) {
    setFixedSize(355, 175);
    setModal(true);
    const QString song = QString::fromUtf8(kSongFamily);
    Image1 = new SkinImage(this);
    Image1->setGeometry(skin::rect(layout::kOutFileForm));
    Image1->setPicture(skin::picture(QStringLiteral("OUTFILEBACK"), Image1->size()));
    ImageTitle1 = new TImageTitle(this);
    ImageTitle1->setGeometry(skin::rect(layout::kOutFileTitle));
    ImageTitle1->setPicture(skin::picture(QStringLiteral("OUTFILETITLE"), ImageTitle1->size()));
    Label2 = new QLabel(QStringLiteral(" 数据导出"), this);
    Label2->setGeometry(skin::rect(layout::kOutFileLabel2));
    Label2->setFont(deskFont(song, -12, true));
    Label2->setStyleSheet(QStringLiteral("color: white; background: transparent"));
    Label2->setAttribute(Qt::WA_TransparentForMouseEvents); // the title below still drags
    ImageBtn1 = new TImageBtn(this);
    ImageBtn1->setGeometry(skin::rect(layout::kOutFileImageBtn1));
    ImageBtn1->loadSkin(QStringLiteral("MINBTN"));
    IMG_Exit = new TImageBtn(this);
    IMG_Exit->setGeometry(skin::rect(layout::kOutFileImgExit));
    IMG_Exit->loadSkin(QStringLiteral("EXITBTN"));
    ImageBtn1->setFocusPolicy(Qt::NoFocus); // the title bar's buttons: pointer only
    IMG_Exit->setFocusPolicy(Qt::NoFocus);
    L_note = new QLabel(this);
    L_note->setGeometry(skin::rect(layout::kOutFileNote));
    L_note->setFont(deskFont(song, -12));
    L_note->setStyleSheet(QStringLiteral("background: transparent; color: %1").arg(skin::lightTextColor().name()));
    L_note->setWordWrap(true);
    Gauge1 = new QProgressBar(this);
    Gauge1->setGeometry(skin::rect(layout::kOutFileGauge));
    // With a range of 0..0 the bar shows a busy indicator until the progress callback sets a
    // maximum.
    Gauge1->setRange(0, 0);
    Gauge1->setValue(0);
    But_cancel = new SpeedButton(kCancel, this);
    But_cancel->setGeometry(skin::rect(layout::kOutFileCancel));

    connect(But_cancel, &SpeedButton::clicked, this, &QWidget::close);
    connect(IMG_Exit, &TImageBtn::clicked, this, &QWidget::close);
    connect(ImageBtn1, &TImageBtn::clicked, this, [this] {
        // The application goes down to the task bar: its main window with it.
        if (QWidget *main = parentWidget() ? parentWidget()->window() : nullptr) main->showMinimized();
        showMinimized();
    });

    // Any answer other than kAnswerOk counts as no.
    askQuestion = [this](const QString &question) {
        TFrm_MessageT box(this);
        box.Lab_Caption->setText(question);
        box.exec();
        return box.Answer == TFrm_MessageT::kAnswerOk;
    };
    showError = [this](const QString &message) { QMessageBox::critical(this, QApplication::applicationName(), message); };
}

// This only stores; nothing runs until the next showing. The decoder is kept as a raw pointer and
// must outlive the export.
void TOutFileFrm::setExport(OpenRows openRows, std::filesystem::path folder, WltDecoder *decoder,
                            HoldRefresh holdRefresh) {
    openRows_ = std::move(openRows);
    folder_ = std::move(folder);
    decoder_ = decoder;
    holdRefresh_ = std::move(holdRefresh);
}

void TOutFileFrm::showEvent(QShowEvent *event) {
    QDialog::showEvent(event);
    // Spontaneous shows, such as a restore from the task bar, and re-shows during an export do not
    // start another export.
    if (event->spontaneous() || exporting_) return;
    // A previous showing may have left "完成" and a full gauge, so both are reset here.
    But_cancel->setText(kCancel);
    But_cancel->setFocus(Qt::OtherFocusReason); // Enter asks to stop, later closes
    L_note->setText(QStringLiteral("正在导出数据..."));
    Gauge1->setRange(0, 0);
    Gauge1->setValue(0);
    // After the form is up, so that the gauge and the cancel button work.
    QTimer::singleShot(0, this, [this] { ExportPhotos(); });
}

void TOutFileFrm::ExportPhotos() {
    // processEvents in the progress callback can deliver other events, so a second entry returns
    // at once.
    if (exporting_) return;
    result_ = {};
    stopRequested_ = false;
    exporting_ = true;
    {
        // The hold is released at the end of this block. That comes after rows is destroyed and
        // after exporting_ is cleared. An empty HoldRefresh gives no hold.
        std::shared_ptr<void> hold = holdRefresh_ ? holdRefresh_() : nullptr;
        std::unique_ptr<PhotoRowSource> rows;
        try {
            // An exception from opening becomes result_.error. A null return without an exception
            // gets the generic message below.
            if (openRows_) rows = openRows_();
        } catch (const std::exception &e) {
            result_.error = e.what();
        }
        if (!rows && result_.error.empty()) result_.error = "the rows to export could not be read";
        if (!rows) result_.reason = photoExportReason::kRowsUnreadable;
        if (rows && decoder_) {
            // rows_ lets FormCloseQuery reach the row source while run() is inside. It is cleared
            // before rows is destroyed.
            rows_ = rows.get();
            PhotoExporter exporter(*decoder_);
            result_ = exporter.run(*rows, folder_, [this](std::size_t done, std::size_t total) {
                Gauge1->setMaximum(static_cast<int>(total));
                Gauge1->setValue(static_cast<int>(done));
                // Pumping events here is what lets the cancel button and the close image reach
                // FormCloseQuery during the export. Returning false ends run.
                QCoreApplication::processEvents();
                return !stopRequested_;
            });
            rows_ = nullptr;
        } else if (rows) {
            result_.error = "no photo decoder";
            result_.reason = photoExportReason::kNoDecoder;
        }
        exporting_ = false;
    }
    deskLog().info("photo export: {} rows, {} written, {} present, {} unsafe names, {} not decoded", result_.rows,
                   result_.written, result_.existing, result_.unsafeName, result_.notDecoded);
    // The note tells how it ended instead of "正在导出数据..."; the rows'
    // detail stays in the log.
    L_note->setText(QString::fromStdString(photoExportSummary(result_)));
    // On failure the button stays "取消" and the gauge stays as it was. The modal error box comes
    // after exportEnded.
    if (!result_.error.empty()) {
        deskLog().error("photo export failed: {}", result_.error);
        emit exportEnded();
        showError(QString::fromStdString(photoExportFailureText(result_)));
        return; // still "取消": closing asks first
    }
    // If no progress was reported, the maximum is still 0 and the bar would stay busy. For
    // example, with 0 rows it becomes 1 of 1, a full bar.
    Gauge1->setMaximum(std::max(1, Gauge1->maximum()));
    Gauge1->setValue(Gauge1->maximum());
    But_cancel->setText(kDone);
    emit exportEnded();
    // A confirmed close during the export was refused earlier; this carries it out, and
    // FormCloseQuery now sees "完成" and accepts.
    if (stopRequested_) close();
}

bool TOutFileFrm::FormCloseQuery() {
    if (But_cancel->text() == kDone) return true;
    // Once a stop is asked, no second question is shown. Closing is refused while the export runs,
    // because it closes the form itself, and accepted after it has ended, as on the error path.
    if (stopRequested_) return !exporting_;
    if (!askQuestion(QStringLiteral("  是否确定退出?"))) return false;
    if (exporting_) {
        // The export stops after its current row (a read of its rows under
        // way at once) and then closes the form.
        stopRequested_ = true;
        if (rows_) rows_->stop();
        return false;
    }
    return true;
}

void TOutFileFrm::closeEvent(QCloseEvent *event) {
    if (FormCloseQuery()) event->accept();
    else event->ignore();
}

} // namespace porvan
