// Where everything sits on the desk program's skinned forms. The artwork
// (desk/art, drawn by desk/art/make_skin.py from this very file) leaves room
// for the controls at these places, so the forms and the pictures agree.
// Every rectangle is x, y, width, height in pixels, relative to the widget
// named in its comment (form, page or panel).
//
// make_skin.py reads the lines "inline constexpr SkinRect kName{x, y, w, h};"
// of this file: keep that form, one rectangle a line.
#pragma once

namespace porvan::layout {

struct SkinRect {
    int x = 0, y = 0, width = 0, height = 0;
    constexpr int right() const { return x + width; }
    constexpr int bottom() const { return y + height; }
};

// ---- main form TmainForm (800 x 600) ---------------------------------------
inline constexpr SkinRect kMainForm{0, 0, 800, 600};
inline constexpr SkinRect kMainTitle{0, 0, 800, 56};            // ImageTitle1, picture MAINTITLE
inline constexpr SkinRect kMainLabName{58, 8, 360, 24};         // Lab_name, 16 px bold, white
inline constexpr SkinRect kMainLabPage{58, 33, 300, 18};        // lab_page, 12 px, light
inline constexpr SkinRect kMainLabTimenow{530, 33, 260, 18};    // Lab_timenow, 12 px, light, right aligned
inline constexpr SkinRect kMainImageBtn1{732, 6, 28, 22};       // ImageBtn1 (minimise), MINBTN*
inline constexpr SkinRect kMainImgExit{762, 6, 28, 22};         // IMG_Exit, EXITBTN*
inline constexpr SkinRect kMainNotebook{10, 66, 656, 494};      // Notebook1, pages PAGEREAD / PAGEFIND / PAGECONFIG
inline constexpr SkinRect kMainButtonColumn{676, 66, 114, 494}; // the page buttons' column
inline constexpr SkinRect kMainSbReadcard{676, 76, 114, 72};    // SB_readcard, READBTN*
inline constexpr SkinRect kMainSbFind{676, 156, 114, 72};       // SB_find, FINDBTN*
inline constexpr SkinRect kMainSbConfig{676, 236, 114, 72};     // SB_config, CONFIGBTN*
inline constexpr SkinRect kMainGifImage{709, 372, 48, 48};      // GIFImage, animated GIFIMAGE
inline constexpr SkinRect kMainSbClose{676, 478, 114, 72};      // SB_close, QUITBTN*
inline constexpr SkinRect kMainStatus{0, 570, 800, 30};         // status strip
inline constexpr SkinRect kMainLabStatusMsg{16, 576, 500, 18};  // Lab_StatusMsg, 12 px, light
inline constexpr SkinRect kMainLabFindConfig{16, 576, 500, 18}; // Lab_FindConfig, same place
inline constexpr SkinRect kMainLabStatusPort{560, 576, 224, 18}; // lab_StatusPort, right aligned

// ---- read page "readcard" (656 x 494) --------------------------------------
inline constexpr SkinRect kReadFront{12, 16, 312, 197};         // the card's front
inline constexpr SkinRect kReadBack{332, 16, 312, 197};         // the card's back
// Front: printed captions (artwork) and the labels beside them.
inline constexpr SkinRect kReadNameCaption{24, 36, 38, 20};
inline constexpr SkinRect kReadName{64, 30, 140, 32};           // l_Name, word-wrapped, 2 lines
inline constexpr SkinRect kReadSexCaption{24, 62, 38, 20};
inline constexpr SkinRect kReadSex{64, 62, 36, 20};             // l_Sex
inline constexpr SkinRect kReadNationCaption{104, 62, 38, 20};
inline constexpr SkinRect kReadNation{144, 62, 60, 20};         // l_Nation
inline constexpr SkinRect kReadBirthCaption{24, 88, 38, 20};
inline constexpr SkinRect kReadBirth{64, 88, 140, 20};          // l_Birthdau
inline constexpr SkinRect kReadAddressCaption{24, 114, 38, 20};
inline constexpr SkinRect kReadAddress{64, 114, 140, 66};       // l_Address, word-wrapped, 4 lines
inline constexpr SkinRect kReadIdNumCaption{24, 184, 80, 20};
inline constexpr SkinRect kReadIdNum{106, 184, 204, 20};        // l_IDCardNum, 15 px bold
inline constexpr SkinRect kReadPhoto{208, 38, 102, 126};        // PhotoPanel with PhotoImage
// Back.
inline constexpr SkinRect kReadEmblem{348, 30, 56, 56};
inline constexpr SkinRect kReadBackTitle{416, 32, 216, 22};
inline constexpr SkinRect kReadBackName{416, 58, 216, 30};
inline constexpr SkinRect kReadAuthorityCaption{358, 136, 62, 20};
inline constexpr SkinRect kReadAuthority{424, 128, 210, 36};    // l_CheckDepartment, word-wrapped, 2 lines
inline constexpr SkinRect kReadValidityCaption{358, 166, 62, 20};
inline constexpr SkinRect kReadFrom{424, 166, 84, 20};          // l_From
inline constexpr SkinRect kReadBetween{508, 166, 30, 20};       // Lab_between
inline constexpr SkinRect kReadTo{540, 166, 94, 20};            // l_To
// Below the card.
inline constexpr SkinRect kReadAddAddressBox{12, 229, 632, 56};
inline constexpr SkinRect kReadAddAddressCaption{24, 237, 62, 20};
inline constexpr SkinRect kReadAddAddress{90, 237, 544, 40};    // l_addAddress1, word-wrapped
inline constexpr SkinRect kReadSameCardHint{12, 297, 632, 24};  // L_SameCardHint, centred
inline constexpr SkinRect kReadPrintBtn{544, 446, 100, 32};     // PrintBtn "打 印"
inline constexpr int kCardTextPixels = 13;                      // card labels
inline constexpr int kCardIdNumPixels = 15;                     // l_IDCardNum

// ---- history page "find" (656 x 494) ---------------------------------------
inline constexpr SkinRect kFindSearchGroup{8, 8, 640, 108};
inline constexpr SkinRect kFindCbStart{18, 20, 86, 20};         // cb_SearchStartDateTime
inline constexpr SkinRect kFindStartDate{104, 18, 104, 24};     // dtp_StartDate
inline constexpr SkinRect kFindStartTime{212, 18, 84, 24};      // dtp_StartTime
inline constexpr SkinRect kFindCbEnd{316, 20, 86, 20};          // cb_SearchEndDateTime
inline constexpr SkinRect kFindEndDate{402, 18, 104, 24};       // dtp_EndDate
inline constexpr SkinRect kFindEndTime{510, 18, 84, 24};        // dtp_EndTime
inline constexpr SkinRect kFindCbIdNum{18, 52, 86, 20};         // cb_SearchIDNum
inline constexpr SkinRect kFindIdNum{104, 50, 160, 24};         // e_SearchIDNum
inline constexpr SkinRect kFindCbName{280, 52, 60, 20};         // cb_SearchName
inline constexpr SkinRect kFindName{340, 50, 120, 24};          // e_SearchName
inline constexpr SkinRect kFindCbSex{476, 52, 60, 20};          // SexChBox
inline constexpr SkinRect kFindSex{536, 50, 58, 24};            // SexComb
inline constexpr SkinRect kFindCbAddr{18, 84, 86, 20};          // AddrChBox
inline constexpr SkinRect kFindAddr{104, 82, 356, 24};          // AddrEdit
inline constexpr SkinRect kFindSbSearch{476, 80, 76, 28};       // sb_SearchRec
inline constexpr SkinRect kFindSbAll{560, 80, 80, 28};          // sb_AllRec
inline constexpr SkinRect kFindGrid{8, 124, 640, 300};          // dbg_ShowInfo
inline constexpr SkinRect kFindPrior{8, 432, 70, 26};           // But_prior
inline constexpr SkinRect kFindNext{84, 432, 70, 26};           // But_next
inline constexpr SkinRect kFindToLabel{166, 435, 16, 20};       // "到"
inline constexpr SkinRect kFindPageEdit{184, 433, 56, 24};      // MaskE_page
inline constexpr SkinRect kFindPageLabel{244, 435, 16, 20};     // "页"
inline constexpr SkinRect kFindRecCount{276, 435, 170, 20};     // l_SearchRecCount
inline constexpr SkinRect kFindPageCount{452, 435, 196, 20};    // lblCount, right aligned
inline constexpr SkinRect kFindActionRow{8, 462, 640, 28};      // operation buttons
// The operation buttons: SB_delete, SB_deleteall, SB_Printdata, the Excel
// export, OutFileBtn, the import and the backup button, left to right.
inline constexpr int kFindActionCount = 7;
inline constexpr int kFindActionWidth = 85;
inline constexpr int kFindActionStep = 91;

// ---- configuration page "config" (656 x 494) -------------------------------
inline constexpr SkinRect kConfigSettingsGroup{8, 8, 640, 226};
inline constexpr SkinRect kConfigRbCyc{32, 24, 130, 22};        // RB_Cyc
inline constexpr SkinRect kConfigRbNCyc{180, 24, 130, 22};      // RB_nCyc
inline constexpr SkinRect kConfigPanKeep{24, 56, 608, 32};      // Pan_Keep
inline constexpr SkinRect kConfigRbNKeep{8, 5, 140, 22};        // RB_NKeep, in Pan_Keep
inline constexpr SkinRect kConfigRbKeep{156, 5, 140, 22};       // RB_Keep, in Pan_Keep
inline constexpr SkinRect kConfigPanDelay{24, 94, 608, 32};     // Pan_Delay
inline constexpr SkinRect kConfigDelayEdit{156, 4, 52, 24};     // E_delaytime, in Pan_Delay
inline constexpr SkinRect kConfigRbSave{32, 140, 160, 22};      // RB_Save
inline constexpr SkinRect kConfigRbNSave{200, 140, 180, 22};    // RB_NSave
inline constexpr SkinRect kConfigSbSure{548, 192, 90, 30};      // SB_Sure
inline constexpr SkinRect kConfigTestGroup{8, 244, 640, 242};
inline constexpr SkinRect kConfigSbTest{548, 256, 90, 30};      // sb_SimpleTest
inline constexpr SkinRect kConfigTestOutput{18, 256, 518, 220}; // R_TestInto

// ---- message boxes TFrm_MessageO / TFrm_MessageT (200 x 135) ---------------
inline constexpr SkinRect kMessageBox{0, 0, 200, 135};          // I_MessageT, MESSAGEBOX
inline constexpr SkinRect kMessageTitleStrip{0, 0, 200, 32};
inline constexpr SkinRect kMessageLabel1{48, 8, 120, 16};       // Label1 "提示窗口"
inline constexpr SkinRect kMessageOCaption{24, 48, 161, 33};    // Lab_Caption, one-button box
inline constexpr SkinRect kMessageTCaption{16, 44, 166, 38};    // Lab_Caption, two-button box
inline constexpr SkinRect kMessageOOk{65, 91, 71, 23};          // SB_OK, one-button box
inline constexpr SkinRect kMessageTOk{27, 91, 71, 23};          // SB_OK, two-button box
inline constexpr SkinRect kMessageTCancel{105, 91, 71, 23};     // SB_Cancel
inline constexpr SkinRect kMessageClose{169, 5, 22, 21};        // I_close, CLOSEBTN*

// ---- about box TAboutBox (474 x 312) ----------------------------------------
inline constexpr SkinRect kAboutBox{0, 0, 474, 312};            // I_about, ABOUTBOX
inline constexpr SkinRect kAboutTitleStrip{0, 0, 474, 30};
inline constexpr SkinRect kAboutTitle{12, 7, 200, 16};          // Lab_about " 关于窗口"
inline constexpr SkinRect kAboutEmblem{52, 86, 92, 92};
inline constexpr SkinRect kAboutProduct{172, 106, 280, 20};     // product name label
inline constexpr SkinRect kAboutVersion{172, 140, 280, 20};     // version label
inline constexpr SkinRect kAboutSbClose{193, 274, 81, 23};      // SB_close
inline constexpr SkinRect kAboutClose{417, 5, 20, 20};          // I_close, CLOSEBTN*

// ---- export form TOutFileFrm (355 x 175) -------------------------------------
inline constexpr SkinRect kOutFileForm{0, 0, 355, 175};         // Image1, OUTFILEBACK
inline constexpr SkinRect kOutFileTitle{1, 0, 354, 26};         // ImageTitle1, OUTFILETITLE
inline constexpr SkinRect kOutFileLabel2{8, 5, 140, 16};        // Label2 " 数据导出", white
inline constexpr SkinRect kOutFileImageBtn1{298, 3, 24, 20};    // ImageBtn1, MINBTN*
inline constexpr SkinRect kOutFileImgExit{325, 3, 24, 20};      // IMG_Exit, EXITBTN*
inline constexpr SkinRect kOutFileNote{24, 40, 307, 32};        // L_note, two lines
inline constexpr SkinRect kOutFileGauge{24, 76, 307, 22};       // Gauge1
inline constexpr SkinRect kOutFileCancel{137, 128, 81, 27};     // But_cancel

// ---- card preview TShowIDInfoFrm (338 x 234, colour 6382434) ----------------
inline constexpr SkinRect kPreviewForm{0, 0, 338, 234};
inline constexpr SkinRect kPreviewTitle{0, 0, 338, 21};         // ImageTitle1, PREVIEWTITLE
inline constexpr SkinRect kPreviewNailed{252, 2, 18, 18};       // sb_Nailed over i_Nailed, PIN0 / PIN1
inline constexpr SkinRect kPreviewChangeGround{273, 2, 18, 18}; // sb_ChangeGround, PREVTURN
inline constexpr SkinRect kPreviewPrint{294, 2, 18, 18};        // sb_Print, PREVPRINT
inline constexpr SkinRect kPreviewClose{315, 2, 18, 18};        // sb_Close, PREVCLOSE
inline constexpr SkinRect kPreviewCard{8, 26, 323, 200};        // Image2 (CARDFRAME) and Image1

} // namespace porvan::layout
