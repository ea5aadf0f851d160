/* The outside libraries of the desk program, as this program calls them:
 * the reader SDK (libcardsdk.so), the photo decoder (libwltdec.so) and the
 * card renderer (libDrawCardData.so). All lie in the program folder, are
 * loaded with dlopen and bound with dlsym by the names below; every entry
 * point has C linkage. A vendor's 64-bit Linux library with these entry
 * points can take the place of each of our stand-ins.
 *
 * Texts passed through these functions are GBK, zero-padded; a full field or
 * buffer has no terminating zero. Status codes are those of
 * TPorvan::StatusText (kind 1 for the SDK, kind 2 for the decoder).
 *
 * Usable from C and C++. */
#ifndef PORVAN_CARD_SDK_API_H
#define PORVAN_CARD_SDK_API_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- file names ---------------------------------------------------------- */

#define CARDSDK_LIBRARY "libcardsdk.so"
#define WLTDEC_LIBRARY "libwltdec.so"
#define DRAWCARDDATA_LIBRARY "libDrawCardData.so"

/* Files the SDK leaves in the program folder: the raw photo and the decoded
 * photo after a base read, the card number after Read_Content(5). */
#define CARDSDK_PHOTO_WLT "XP.wlt"
#define CARDSDK_PHOTO_BMP "zp.bmp"
#define CARDSDK_CARD_NUMBER_FILE "IINSNDN.bin"

/* ---- sizes ----------------------------------------------------------------- */

#define CARDSDK_RECORD_SIZE 1328     /* the card record GetIdCardTxtInfo fills */
#define CARDSDK_TEXT_RECORD_SIZE 304 /* its text part, Name to NewAddress */
#define CARDSDK_PHOTO_SIZE 1024      /* a WLT photo */
#define CARDSDK_NEW_ADDRESS_MAX 70   /* most bytes GetAppAddress writes */
#define CARDSDK_SAM_ID_BUFFER 31     /* the buffer GetSAMIDToStr fills */
#define CARDSDK_CARD_NUMBER_MAX 29   /* bytes of IINSNDN.bin that count */

/* ---- values ------------------------------------------------------------------ */

/* Ports: 1001-1016 USB, 1-16 serial. */
#define CARDSDK_USB_PORT_FIRST 1001
#define CARDSDK_USB_PORT_LAST 1016
#define CARDSDK_SERIAL_PORT_FIRST 1
#define CARDSDK_SERIAL_PORT_LAST 16

/* InitComm results. */
#define CARDSDK_OPENED 1
#define CARDSDK_UNUSABLE (-1) /* the SDK cannot work at all */

/* Read_Content kinds and results. */
#define CARDSDK_READ_BASE 1        /* texts and photo; 1 = success */
#define CARDSDK_READ_NEW_ADDRESS 3 /* additional address */
#define CARDSDK_READ_CARD_NUMBER 5 /* card number into IINSNDN.bin */
#define CARDSDK_READ_OK 1
#define CARDSDK_STATUS_OK 0x90   /* also: additional address present */
#define CARDSDK_STATUS_NONE 0x91 /* no additional address */

/* GetBmp results (besides these: 0 read error, -6 device link error). */
#define WLTDEC_OK 1
#define WLTDEC_DECODE_ERROR (-1)
#define WLTDEC_SUFFIX_ERROR (-2)
#define WLTDEC_OPEN_ERROR (-3)
#define WLTDEC_FORMAT_ERROR (-4)
#define WLTDEC_DEVICE_ERROR (-6)

/* ---- libcardsdk.so ------------------------------------------------------------ */

/* Opens the reader on port; the port stays open until the next InitComm
 * or CloseComm. */
int InitComm(int port);
int CloseComm(void);
/* Finds and selects the card; called before every base read. */
int Authenticate(void);
/* Reads the card (kinds above). A base read leaves XP.wlt and zp.bmp in the
 * program folder; kind 5 writes IINSNDN.bin there. */
int Read_Content(int kind);
/* Fills the text fields Name to Reserve of the CARDSDK_RECORD_SIZE-byte
 * record after a successful base read (NewAddress and Photo untouched). */
int GetIdCardTxtInfo(void *record);
/* Writes at most size bytes of the additional address; kind 1. */
int GetAppAddress(int kind, char *address, int size);
/* The SAM number as text into a CARDSDK_SAM_ID_BUFFER-byte buffer; flag 0. */
int GetSAMIDToStr(int port, char *text, int flag);

/* Bound at load, not called by this program: each text getter copies the
 * field of the last card read into text (capacity *length bytes) and sets
 * *length to the bytes written. */
int GetPeopleName(char *text, int *length);
int GetPeopleSex(char *text, int *length);
int GetPeopleNation(char *text, int *length);
int GetPeopleAddress(char *text, int *length);
int GetPeopleBirthday(char *text, int *length);
int GetPeopleIDCode(char *text, int *length);
int GetDepartment(char *text, int *length);
int GetStartDate(char *text, int *length);
int GetEndDate(char *text, int *length);
int GetReserve(char *text, int *length);
/* The decoded photo bitmap (capacity *length bytes). */
int GetPhotoBMP(unsigned char *bitmap, int *length);
/* Hand raw card data to the SDK for decoding. */
int SetBaseData(const unsigned char *data, int length);
int SetPhotoData(const unsigned char *data, int length);

typedef int (*InitComm_fn)(int);
typedef int (*CloseComm_fn)(void);
typedef int (*Authenticate_fn)(void);
typedef int (*Read_Content_fn)(int);
typedef int (*GetIdCardTxtInfo_fn)(void *);
typedef int (*GetAppAddress_fn)(int, char *, int);
typedef int (*GetSAMIDToStr_fn)(int, char *, int);
typedef int (*CardSdkText_fn)(char *, int *);
typedef int (*GetPhotoBMP_fn)(unsigned char *, int *);
typedef int (*CardSdkSetData_fn)(const unsigned char *, int);

/* ---- libwltdec.so ---------------------------------------------------------------- */

/* Decodes the photo in wltPath (a ".wlt" file of CARDSDK_PHOTO_SIZE bytes)
 * into a 24-bit bitmap of the same name with the suffix ".bmp" beside it.
 * link 1: the reader is attached over USB. Returns a WLTDEC_ code. */
int GetBmp(const char *wltPath, int link);
typedef int (*GetBmp_fn)(const char *, int);

/* ---- libDrawCardData.so -------------------------------------------------------------- */

/* Draws the card from the CARDSDK_TEXT_RECORD_SIZE-byte text record (the
 * start of the card record) with the photo held in the image file bmpPath:
 * front above back, written over that same file. Non-zero = success. */
int SaveCardData2Bmp(const char *record, const char *bmpPath);
/* Prints the drawn card file, left and top millimetres from the paper's
 * corner (the program passes 50, 50). Non-zero = printed, zero = nothing
 * printed (no printer). */
int PrintCard(const char *bmpPath, int left, int top);
typedef int (*SaveCardData2Bmp_fn)(const char *, const char *);
typedef int (*PrintCard_fn)(const char *, int, int);

#ifdef __cplusplus
}
#endif

#endif
