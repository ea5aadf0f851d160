// TOutFileFrm: the photo export's form. Shown modally after the folder was
// chosen; it runs the export from its own rows with the gauge following,
// holds the history refresh meanwhile, and then offers "完成". Closing it
// while the export runs asks "  是否确定退出?" first; OK stops the export.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include <QDialog>

#include "PhotoExport.h"

class QLabel;
class QProgressBar;

namespace porvan {

class SkinImage;
class SpeedButton;
class TImageBtn;
class TImageTitle;

class TOutFileFrm : public QDialog {
    Q_OBJECT
public:
    explicit TOutFileFrm(QWidget *owner = nullptr);

    // What the next showing exports: the rows of the export's own query
    // (opened when the export starts), the folder, the decoder, and what
    // holds the history refresh (WM_USER+505) while the export runs: the
    // history page's hold, released when the export has ended.
    using OpenRows = std::function<std::unique_ptr<PhotoRowSource>()>;
    using HoldRefresh = std::function<std::shared_ptr<void>()>;
    void setExport(OpenRows openRows, std::filesystem::path folder, WltDecoder *decoder, HoldRefresh holdRefresh = {});

    // The two-button question (true = OK) and the error box; the skinned
    // question and the standard error box unless a test puts its own.
    std::function<bool(const QString &question)> askQuestion;
    std::function<void(const QString &message)> showError;

    const PhotoExportResult &result() const { return result_; }
    bool exporting() const { return exporting_; }

    TImageTitle *ImageTitle1;
    QLabel *Label2;
    TImageBtn *ImageBtn1;
    TImageBtn *IMG_Exit;
    SkinImage *Image1;
    QLabel *L_note;
    QProgressBar *Gauge1;
    SpeedButton *But_cancel;

signals:
    void exportEnded();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void reject() override { close(); } // Escape asks as the close image does

private:
    void ExportPhotos();
    bool FormCloseQuery();

    OpenRows openRows_;
    std::filesystem::path folder_;
    WltDecoder *decoder_ = nullptr;
    HoldRefresh holdRefresh_;
    PhotoRowSource *rows_ = nullptr; // while the export runs
    PhotoExportResult result_;
    bool exporting_ = false;
    bool stopRequested_ = false;
};

} // namespace porvan
