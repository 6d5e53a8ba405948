/*
 * zuzu20.h - public interface of ZUZU20.dll, the imaging toolkit's dispatcher.
 *
 * Applications fill a ParmBlock and call Velmora (operations) or VelmoraQuery
 * (image identification). The record's layout is a binary contract shared with
 * separately built applications and opcode modules: every field sits at a fixed
 * byte offset, little-endian, with 32-bit pointers. The offsets are pinned by
 * static assertions at the end of this header.
 *
 * Plain C; usable from C and C++. The whole library is 32-bit x86. On x86-64
 * the same header declares the image query alone (VLM_HAS_OPERATIONS is 0):
 * the operations run 32-bit opcode modules, which no 64-bit process can call.
 * The 64-bit ParmBlock keeps the field order with 64-bit pointers, so its
 * offsets differ; they are pinned by their own assertions.
 */
#ifndef ZUZU20_H
#define ZUZU20_H

#include <stddef.h>
#include <stdint.h>

#if defined(__i386__) || defined(_M_IX86)
#define VLM_HAS_OPERATIONS 1
#elif defined(__x86_64__) || defined(_M_X64)
#define VLM_HAS_OPERATIONS 0
#else
#error "ZUZU20 is built for x86: the whole library on 32-bit x86, the image query on x86-64."
#endif

/* Every export removes its own arguments (the Windows standard convention).
   x86-64 has one calling convention, which these name. */
#if VLM_HAS_OPERATIONS && defined(_WIN32)
#define VLMAPI __stdcall
#define VLMCDECL __cdecl
#elif VLM_HAS_OPERATIONS
#define VLMAPI __attribute__((__stdcall__))
#define VLMCDECL __attribute__((__cdecl__))
#else
#define VLMAPI
#define VLMCDECL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ParmBlock ParmBlock;

/* Request codes: the second argument of Velmora. */
enum { VLM_REQUEST_BEGIN = 1, VLM_REQUEST_EXECUTE = 2, VLM_REQUEST_CONTINUE = 3, VLM_REQUEST_END = 4 };

/* Result codes: the return value of Velmora. */
enum {
  VLM_RESULT_DONE = 1,
  VLM_RESULT_ERROR = 2,
  VLM_RESULT_WAIT_A = 3,
  VLM_RESULT_WAIT_B = 4,
  VLM_RESULT_WAIT_B2 = 7,
  VLM_RESULT_WAIT_A2 = 8,
  VLM_RESULT_NO_PARM = 9
};

/* Status codes (ParmBlock.Status). 0 is success. */
enum {
  VLM_STATUS_OK = 0,
  /* Dispatcher and module loader. */
  VLM_STATUS_BAD_REQUEST = -1301,
  VLM_STATUS_NO_OPERATION = -1501,
  VLM_STATUS_OPERATION_ACTIVE = -1502,
  VLM_STATUS_BAD_CALLBACK_RESULT = -1505,
  VLM_STATUS_OPCODE_10 = -1506,
  VLM_STATUS_NO_HOLD = -1548,
  VLM_STATUS_MODULE_NOT_FOUND = -2101,
  VLM_STATUS_NO_ENTRY = -2102,
  VLM_STATUS_DROP_HOLDS = -2104,
  VLM_STATUS_BAD_VERSION = -2105,
  VLM_STATUS_INIT_FAILED = -2106,
  VLM_STATUS_WRONG_THREAD = -2110,
  VLM_STATUS_NO_CALLBACK = -2205,
  VLM_STATUS_REENTRY = -2209,
  VLM_STATUS_NO_MEMORY = -7003,
  /* Image query. */
  VLM_STATUS_INVALID_HEADER = -1008,
  VLM_STATUS_NOT_IDENTIFIED = -1009,
  VLM_STATUS_UNSUPPORTED_FEATURE = -1016,
  VLM_STATUS_TRUNCATED = -1515,
  VLM_STATUS_NO_SUCH_IMAGE = -1703,
  VLM_STATUS_NULL_QUEUE = -7010,
  /* Probe-specific codes of the image query. */
  VLM_STATUS_MODCA_MALFORMED_FIELD = -2301, /* introducer, padding or field chain */
  VLM_STATUS_MODCA_FIELD_CLASS = -2302, /* class byte other than 0xD3 */
  VLM_STATUS_MODCA_END_PAGE_IN_IMAGE = -2303,
  VLM_STATUS_IOCA_ELEMENT_SIZE = -2304, /* element size other than 1 bit */
  VLM_STATUS_IOCA_SHORT_SIZE = -2305, /* image size parameter too short */
  VLM_STATUS_IOCA_NOT_SUPPORTED = -2306, /* a known but unsupported encoding or structure */
  VLM_STATUS_IOCA_NOT_RECOGNISED = -2307, /* an unknown compression or recording algorithm */
  VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN = -2700, /* random-access segment of unknown length */
  VLM_STATUS_CALS_RASTER_TYPE_2 = -7004 /* a CALS raster of type 2 */
};

/* ParmBlock.DispatchFlags bits used by the dispatcher; other bits belong to modules. */
enum {
  VLM_DISPATCH_CALLBACK_MODE = 0x100,
  VLM_DISPATCH_THREAD_RELAX = 0x200,
  VLM_DISPATCH_IN_CALLBACK = 0x400,
  VLM_DISPATCH_REENTRY_REFUSED = 0x800
};

/* ParmBlock.InputFlags bits. */
enum { VLM_INPUT_COMPLETE = 0x1 };

/* QueryFound / QueryWanted bits. */
enum {
  VLM_FOUND_SIZE = 0x1,
  VLM_FOUND_WIDTH = 0x2,
  VLM_FOUND_HEIGHT = 0x4,
  VLM_FOUND_PLANES = 0x8,
  VLM_FOUND_BIT_COUNT = 0x10,
  VLM_FOUND_TYPE = 0x20, /* the image is identified */
  VLM_FOUND_SIZE_IMAGE = 0x40,
  VLM_FOUND_X_RESOLUTION = 0x80,
  VLM_FOUND_Y_RESOLUTION = 0x100,
  VLM_FOUND_COLORS_USED = 0x200,
  VLM_FOUND_COLORS_IMPORTANT = 0x400,
  VLM_FOUND_STREAM_LENGTH = 0x800,
  VLM_FOUND_EMBEDDED_OFFSET = 0x1000, /* found inside other data by the last-resort scan, at EmbeddedOffset */
  VLM_FOUND_IMAGE_COUNT = 0x2000,
  VLM_FOUND_COMMENT = 0x4000,
  VLM_FOUND_COLOR_TABLE = 0x8000,
  VLM_FOUND_TIFF_JPEG_OFFSET = 0x10000,
  VLM_FOUND_VLM_APP1 = 0x20000,
  VLM_FOUND_RAW_LAYOUT = 0x40000,
  VLM_FOUND_PCD_INFO = 0x80000
};

/* ImageFlags bits. */
enum { VLM_IMAGE_GREY_NO_PALETTE = 0x1, VLM_IMAGE_TRANSPARENT = 0x4, VLM_IMAGE_KEYED = 0x100 };

/* QueryFlags bits: results (EXIF, DCX) and options (TIFF repair, GIF compact depth, no scan). */
enum {
  VLM_QUERY_EXIF = 0x1,
  VLM_QUERY_DCX_CONTAINER = 0x2,
  VLM_QUERY_TIFF_REPAIR_OFFSETS = 0x4,
  VLM_QUERY_GIF_COMPACT_DEPTH = 0x8,
  VLM_QUERY_NO_SCAN = 0x10 /* an image must begin at Front: no search for a JPEG stream inside other data */
};

/* Image-type codes of Head.biCompression: four characters, the first in the low byte. */
#define VLM_FOURCC(a, b, c, d)                                                               \
  ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) | \
   ((uint32_t)(uint8_t)(d) << 24))

#define VLM_TYPE_BMP 0u
#define VLM_TYPE_R565 VLM_FOURCC('R', '5', '6', '5')
#define VLM_TYPE_BMPR VLM_FOURCC('B', 'M', 'P', 'R')
#define VLM_TYPE_BMPO VLM_FOURCC('B', 'M', 'P', 'O')
#define VLM_TYPE_VLMJ VLM_FOURCC('V', 'L', 'M', 'J')
#define VLM_TYPE_VLMP VLM_FOURCC('V', 'L', 'M', 'P')
#define VLM_TYPE_JPEG VLM_FOURCC('J', 'P', 'E', 'G')
#define VLM_TYPE_PJPG VLM_FOURCC('P', 'J', 'P', 'G')
#define VLM_TYPE_JPGL VLM_FOURCC('J', 'P', 'G', 'L')
#define VLM_TYPE_JPGE VLM_FOURCC('J', 'P', 'G', 'E')
#define VLM_TYPE_JLS VLM_FOURCC('J', 'L', 'S', ' ')
#define VLM_TYPE_VM2J VLM_FOURCC('V', 'M', '2', 'J')
#define VLM_TYPE_VM2P VLM_FOURCC('V', 'M', '2', 'P')
#define VLM_TYPE_VM2E VLM_FOURCC('V', 'M', '2', 'E')
#define VLM_TYPE_LJPG VLM_FOURCC('L', 'J', 'P', 'G')
#define VLM_TYPE_PNG VLM_FOURCC('P', 'N', 'G', ' ')
#define VLM_TYPE_GIFU VLM_FOURCC('G', 'I', 'F', 'u')
#define VLM_TYPE_GIFN VLM_FOURCC('G', 'I', 'F', 'N')
#define VLM_TYPE_GIFI VLM_FOURCC('G', 'I', 'F', 'I')
#define VLM_TYPE_TIFU VLM_FOURCC('T', 'I', 'F', 'u')
#define VLM_TYPE_TIF1 VLM_FOURCC('T', 'I', 'F', '1')
#define VLM_TYPE_TIFG VLM_FOURCC('T', 'I', 'F', 'G')
#define VLM_TYPE_TIFC VLM_FOURCC('T', 'I', 'F', 'C')
#define VLM_TYPE_TIFM VLM_FOURCC('T', 'I', 'F', 'M')
#define VLM_TYPE_TIFK VLM_FOURCC('T', 'I', 'F', 'K')
#define VLM_TYPE_TIFJ VLM_FOURCC('T', 'I', 'F', 'J')
#define VLM_TYPE_TIFL VLM_FOURCC('T', 'I', 'F', 'L')
#define VLM_TYPE_CALS VLM_FOURCC('C', 'A', 'L', 'S')
#define VLM_TYPE_MDCA VLM_FOURCC('M', 'D', 'C', 'A')
#define VLM_TYPE_IOCA VLM_FOURCC('I', 'O', 'C', 'A')
#define VLM_TYPE_PCX1 VLM_FOURCC('P', 'C', 'X', '1')
#define VLM_TYPE_PCX2 VLM_FOURCC('P', 'C', 'X', '2')
#define VLM_TYPE_PCX3 VLM_FOURCC('P', 'C', 'X', '3')
#define VLM_TYPE_PCX4 VLM_FOURCC('P', 'C', 'X', '4')
#define VLM_TYPE_PCX8 VLM_FOURCC('P', 'C', 'X', '8')
#define VLM_TYPE_PCXT VLM_FOURCC('P', 'C', 'X', 'T')
#define VLM_TYPE_DCXZ VLM_FOURCC('D', 'C', 'X', 'Z')
#define VLM_TYPE_PBM VLM_FOURCC('P', 'B', 'M', ' ')
#define VLM_TYPE_PBMA VLM_FOURCC('P', 'B', 'M', 'A')
#define VLM_TYPE_PGM VLM_FOURCC('P', 'G', 'M', ' ')
#define VLM_TYPE_PGMA VLM_FOURCC('P', 'G', 'M', 'A')
#define VLM_TYPE_PPM VLM_FOURCC('P', 'P', 'M', ' ')
#define VLM_TYPE_PPMA VLM_FOURCC('P', 'P', 'M', 'A')
#define VLM_TYPE_ICON VLM_FOURCC('I', 'C', 'O', 'N')
#define VLM_TYPE_WBMP VLM_FOURCC('W', 'B', 'M', 'P')
#define VLM_TYPE_TGA1 VLM_FOURCC('T', 'G', 'A', '1')
#define VLM_TYPE_TGA2 VLM_FOURCC('T', 'G', 'A', '2')
#define VLM_TYPE_TGA3 VLM_FOURCC('T', 'G', 'A', '3')
#define VLM_TYPE_TGA9 VLM_FOURCC('T', 'G', 'A', '9')
#define VLM_TYPE_TGAA VLM_FOURCC('T', 'G', 'A', 'A')
#define VLM_TYPE_TGAB VLM_FOURCC('T', 'G', 'A', 'B')
#define VLM_TYPE_PDF VLM_FOURCC('P', 'D', 'F', ' ')
#define VLM_TYPE_PCD VLM_FOURCC('P', 'C', 'D', ' ')
#define VLM_TYPE_WSQ VLM_FOURCC('W', 'S', 'Q', ' ')
#define VLM_TYPE_J2K VLM_FOURCC('J', '2', 'K', ' ')
#define VLM_TYPE_JB2 VLM_FOURCC('J', 'B', '2', ' ')

/* Image header, laid out as the BITMAPINFOHEADER of the Windows bitmap format. */
typedef struct VlmBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight; /* negative when the first stored row is the top row */
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression; /* the image-type code */
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
} VlmBitmapInfoHeader;

/* One palette entry: blue, green, red, then a zero byte. */
typedef struct VlmRgbQuad {
  uint8_t rgbBlue;
  uint8_t rgbGreen;
  uint8_t rgbRed;
  uint8_t rgbReserved;
} VlmRgbQuad;

#define VLM_COLOR_TABLE_ENTRIES 272

/*
 * The caller's circular input queue. Data runs from Front to Rear when Front is
 * not above Rear; otherwise from Front to End and on from Start to Rear.
 * Front equal to Rear means the queue is empty. The query only reads it.
 */
typedef struct VlmInputQueue {
  uint8_t* Start;
  uint8_t* Front;
  uint8_t* Rear;
  uint8_t* End;
} VlmInputQueue;

/* Pixel layout of an uncompressed raster. */
typedef struct VlmRawLayout {
  uint8_t Layout0;
  uint8_t Layout1; /* PNG: 2 for an interlaced image */
  uint8_t Layout2;
  uint8_t RowOrder; /* bit 0: the first stored row is the top row */
  uint8_t PixelFormat;
  uint8_t BitsPerPixel;
  uint16_t Width;
  uint16_t Height;
  int16_t BytesPerRow;
  uint32_t Extra;
} VlmRawLayout;

/* Application callback: returns 0 to go on, nonzero to stop. The caller removes the arguments. */
typedef int(VLMCDECL* VlmCallback)(ParmBlock* parm, int result);
/* VelmoraCB's service functions: the ParmBlock address in; any result is ignored. The caller removes the argument. */
typedef void(VLMCDECL* VlmService)(ParmBlock* parm);

#define VLM_PARM_VERSION 20

/*
 * The request record. Reserved byte runs belong to the protocol between the
 * application and the opcode modules: the library neither reads nor clears them.
 */
struct ParmBlock {
  uint8_t Reserved0[8];
  uint8_t ParmVersion; /* 8: must be 20 */
  uint8_t Reserved9[3];
  int32_t Status; /* 12 */
  int32_t Opcode; /* 16 */
  VlmBitmapInfoHeader Head; /* 20 */
  VlmRgbQuad ColorTable[VLM_COLOR_TABLE_ENTRIES]; /* 60 */
  uint32_t ExtVersion; /* 1148 */
  uint32_t Orientation; /* 1152 */
  int32_t CommentSize; /* 1156: capacity of Comment, NUL included */
  uint32_t CommentLength; /* 1160 */
  char* Comment; /* 1164 */
  uint8_t Reserved1168[8];
  uint32_t OpState; /* 1176: nonzero while an operation is in progress */
  uint8_t Reserved1180[4];
  VlmInputQueue InputQueue; /* 1184 */
  uint8_t Reserved1200[4];
  uint8_t InputFlags; /* 1204 */
  uint8_t Reserved1205[39];
  VlmCallback Callback; /* 1244 */
  uint32_t DispatchFlags; /* 1248 */
  uint8_t Reserved1252[12];
  uint32_t ImageNumber; /* 1264: 1-based image wanted from a multi-image file */
  uint8_t Reserved1268[54];
  uint16_t ThreadRelax1322; /* 1322: nonzero lifts the owner-thread check with ThreadRelax */
  uint16_t ThreadRelax1324; /* 1324: nonzero lifts the owner-thread check with ThreadRelax */
  uint16_t ThreadRelax1326; /* 1326: above 1 lifts the owner-thread check with ThreadRelax */
  uint8_t Reserved1328[28];
  uint32_t CallTicks; /* 1356 */
  const void* ModuleSource; /* 1360: directory string, module image list, or null; only read */
  void* ResourceModule; /* 1364: module holding "SSM" resources, or null */
  uint8_t Reserved1368[4];
  int32_t CallOrigin; /* 1372 */
  void* BoundModule; /* 1376 */
  void* SavedCallback; /* 1380 */
  uint8_t Reserved1384[12];
  uint16_t DispatcherVersion[4]; /* 1396: 114, 0, 0, 1 */
  const void* Services; /* 1404: the services table */
  uint32_t OwnerThread; /* 1408 */
  void* DispatchReserved; /* 1412 */
  uint8_t Reserved1416[392];
  /* Query area, 1808 to 1931: the query's options and extended results. */
  uint32_t QueryReserved1808;
  uint8_t* PcdInfo; /* 1812: 142-byte buffer for the PhotoCD record */
  uint8_t QueryReserved1816[28];
  uint32_t ImageFlags; /* 1844 */
  uint32_t QueryFlags; /* 1848 */
  uint32_t Jbig2PageCount; /* 1852 */
  uint32_t Jbig2Page; /* 1856 */
  uint32_t QueryWanted; /* 1860 */
  uint32_t QueryFound; /* 1864 */
  uint32_t StreamLength; /* 1868 */
  uint32_t EmbeddedOffset; /* 1872: with VLM_FOUND_EMBEDDED_OFFSET, bytes from Front to the image */
  uint32_t QueryImageNumber; /* 1876: used when ImageNumber is 0 */
  int32_t ImageCount; /* 1880 */
  uint32_t TiffJpegOffset; /* 1884 */
  uint32_t JpegSampling; /* 1888 */
  VlmRawLayout RawLayout; /* 1892 */
  uint8_t VlmApp1A; /* 1908 */
  uint8_t VlmApp1B; /* 1909 */
  uint8_t LosslessPt; /* 1910 */
  uint8_t TiffByteOrder; /* 1911: 'I' or 'M' for a bare TIFF directory */
  uint16_t ContainerVersion; /* 1912 */
  uint16_t QueryReserved1914;
  uint32_t TiffCompression; /* 1916 */
  uint32_t TiffPhotometric; /* 1920 */
  uint32_t TiffIfdOffset; /* 1924 */
  int16_t PdfVersionMajor; /* 1928 */
  int16_t PdfVersionMinor; /* 1930 */
  /* 1932 onwards: free for the application and its opcode modules. */
  uint8_t Reserved1932[116];
};

/* The query area: QueryReserved1808 to PdfVersionMinor. */
#if VLM_HAS_OPERATIONS
#define VLM_QUERY_AREA_OFFSET 1808
#define VLM_QUERY_AREA_SIZE 124
#else
#define VLM_QUERY_AREA_OFFSET 1872
#define VLM_QUERY_AREA_SIZE 132
#endif

#if VLM_HAS_OPERATIONS
/*
 * Operations. Velmora carries one request (VLM_REQUEST_*) for the block and
 * returns a result code (VLM_RESULT_*), the reason of a failure in Status.
 * VlmOp32 is the same entry for opcode modules: it sets CallOrigin to -11 for
 * the duration of the request and restores it. VelmoraCB runs requests 1, 2
 * and 4, answering waiting results through serviceA (3 and 8) or serviceB
 * (4 and 7) and request 3: 1 when the operation ran to its end, 0 otherwise.
 */
int32_t VLMAPI Velmora(ParmBlock* parm, int32_t request);
int32_t VLMAPI VlmOp32(ParmBlock* parm, int32_t request);
int32_t VLMAPI VelmoraCB(ParmBlock* parm, VlmService serviceA, VlmService serviceB);
#endif

/* Image query: 1 identified (with every wanted fact), 0 otherwise; the reason is in Status. */
int32_t VLMAPI VelmoraQuery(ParmBlock* parm);

#if VLM_HAS_OPERATIONS
/*
 * Module loading. A successful load adds one hold of the calling thread on the
 * opcode's module (0 or a negative status); each VelmoraUnload from the same
 * thread gives one back. source: a directory string, a module image list or
 * null; resources: a module whose "SSM" resources may hold the image, or null.
 */
int32_t VLMAPI VelmoraLoadFromRes(int32_t opcode, uint32_t version, const void* source, void* resources);
int32_t VLMAPI VelmoraLoad(int32_t opcode, uint32_t version, const void* source);
void VLMAPI VelmoraUnload(int32_t opcode, uint32_t version);

/* Library start-up and shut-down (nestable) and per-thread records. */
uint32_t VLMAPI VelmoraLibInit(void* module);
uint32_t VLMAPI VelmoraLibInitNest(void* module);
void VLMAPI VelmoraLibTerm(void);
void VLMAPI VelmoraLibTermNest(void);
void VLMAPI VelmoraLibThreadInit(void);
void VLMAPI VelmoraLibThreadInitNest(void);
void VLMAPI VelmoraLibThreadTerm(void);
void VLMAPI VelmoraLibThreadTermNest(void);
#endif

/* The single trace sink. It discards every message; a null pointer is harmless. */
void VLMAPI VelmoraTrace(const char* message);

#ifdef __cplusplus
}
#endif

/*
 * Inline helpers. They are compiled into the caller and add no export: the
 * DLL's export table is fixed. Every text helper returns a string literal, or
 * NULL for a code the library does not define.
 */
#if defined(__cplusplus)
#define VLM_INLINE inline
#elif defined(_MSC_VER)
#define VLM_INLINE static __inline
#else
#define VLM_INLINE static inline
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Sets the queue over length bytes at data, the first byte of the image: one
 * stretch from Start to End, nothing wrapped. The query only reads the
 * queue, so data may be const. A null data sets null pointers (-7010).
 * Clears TiffIfdOffset, which a query of a TIFF file writes back: left set,
 * it would turn the next query of a TIFF file into a request for a bare
 * directory. A caller asking for a bare directory sets it after this call.
 */
VLM_INLINE void VlmSetInputQueue(ParmBlock* parm, const void* data, size_t length) {
  uint8_t* start = (uint8_t*)(uintptr_t)data;
  parm->TiffIfdOffset = 0;
  parm->InputQueue.Start = start;
  parm->InputQueue.Front = start;
  parm->InputQueue.Rear = start != NULL ? start + length : NULL;
  parm->InputQueue.End = parm->InputQueue.Rear;
}

/* A readable name of an image-type code, e.g. "TIFF, LZW compression". */
VLM_INLINE const char* VlmTypeName(uint32_t type) {
  switch (type) {
    case VLM_TYPE_BMP: return "Windows bitmap";
    case 3: return "Windows bitmap, bit fields";
    case 4: return "Windows bitmap, JPEG compression";
    case 5: return "Windows bitmap, PNG compression";
    case 6: return "Windows bitmap, bit fields with alpha";
    case VLM_TYPE_R565: return "Windows bitmap, 5-6-5 bit fields";
    case VLM_TYPE_BMPR: return "Windows bitmap, run-length";
    case VLM_TYPE_BMPO: return "OS/2 1.x bitmap";
    case VLM_TYPE_VLMJ: return "Windows bitmap, JPEG compression without a JPEG stream";
    case VLM_TYPE_VLMP: return "Windows bitmap, progressive JPEG compression without a JPEG stream";
    case VLM_TYPE_JPEG: return "JPEG";
    case VLM_TYPE_PJPG: return "JPEG, progressive";
    case VLM_TYPE_JPGL: return "JPEG, lossless";
    case VLM_TYPE_JPGE: return "JPEG, frame marker 0xB9";
    case VLM_TYPE_JLS: return "JPEG-LS";
    case VLM_TYPE_VM2J: return "toolkit container, JPEG";
    case VLM_TYPE_VM2P: return "toolkit container, progressive JPEG";
    case VLM_TYPE_VM2E: return "toolkit container, JPEG with frame marker 0xB9";
    case VLM_TYPE_LJPG: return "toolkit container, lossless JPEG";
    case VLM_TYPE_PNG: return "PNG";
    case VLM_TYPE_GIFU: return "GIF, image descriptor not read";
    case VLM_TYPE_GIFN: return "GIF";
    case VLM_TYPE_GIFI: return "GIF, interlaced";
    case VLM_TYPE_TIFU: return "TIFF";
    case VLM_TYPE_TIF1: return "TIFF, bilevel";
    case VLM_TYPE_TIFG: return "TIFF, grey";
    case VLM_TYPE_TIFC: return "TIFF, RGB";
    case VLM_TYPE_TIFM: return "TIFF, palette";
    case VLM_TYPE_TIFK: return "TIFF, CMYK or YCbCr";
    case VLM_TYPE_TIFJ: return "TIFF, JPEG compression";
    case VLM_TYPE_TIFL: return "TIFF, LZW compression";
    case VLM_TYPE_CALS: return "CALS raster";
    case VLM_TYPE_MDCA: return "MO:DCA document";
    case VLM_TYPE_IOCA: return "IOCA image segment";
    case VLM_TYPE_PCX1: return "PCX, 1 bit";
    case VLM_TYPE_PCX2: return "PCX, 2 bits";
    case VLM_TYPE_PCX3: return "PCX, 3 planes of 1 bit";
    case VLM_TYPE_PCX4: return "PCX, 4 planes of 1 bit";
    case VLM_TYPE_PCX8: return "PCX, 8 bits";
    case VLM_TYPE_PCXT: return "PCX, 24 bits";
    case VLM_TYPE_DCXZ: return "DCX, selected page failed";
    case VLM_TYPE_PBM: return "portable bitmap";
    case VLM_TYPE_PBMA: return "portable bitmap, plain text";
    case VLM_TYPE_PGM: return "portable greymap";
    case VLM_TYPE_PGMA: return "portable greymap, plain text";
    case VLM_TYPE_PPM: return "portable pixmap";
    case VLM_TYPE_PPMA: return "portable pixmap, plain text";
    case VLM_TYPE_ICON: return "Windows icon";
    case VLM_TYPE_WBMP: return "wireless bitmap";
    case VLM_TYPE_TGA1: return "TGA, colour-mapped";
    case VLM_TYPE_TGA2: return "TGA, true colour";
    case VLM_TYPE_TGA3: return "TGA, grey";
    case VLM_TYPE_TGA9: return "TGA, colour-mapped, run-length";
    case VLM_TYPE_TGAA: return "TGA, true colour, run-length";
    case VLM_TYPE_TGAB: return "TGA, grey, run-length";
    case VLM_TYPE_PDF: return "PDF";
    case VLM_TYPE_PCD: return "PhotoCD image pack";
    case VLM_TYPE_WSQ: return "WSQ fingerprint image";
    case VLM_TYPE_J2K: return "JPEG 2000";
    case VLM_TYPE_JB2: return "JBIG2";
    default: return NULL;
  }
}

/*
 * The MIME type of an image-type code, or NULL where the format has no
 * registered or common one (the toolkit's container, CALS, a bare IOCA
 * segment, WSQ, JBIG2). J2K gives "image/jp2": the code does not tell a JP2
 * file from a bare codestream ("image/x-jp2-codestream") or a JPX file.
 */
VLM_INLINE const char* VlmTypeMimeType(uint32_t type) {
  switch (type) {
    case VLM_TYPE_BMP:
    case 3:
    case 4:
    case 5:
    case 6:
    case VLM_TYPE_R565:
    case VLM_TYPE_BMPR:
    case VLM_TYPE_BMPO:
    case VLM_TYPE_VLMJ:
    case VLM_TYPE_VLMP: return "image/bmp";
    case VLM_TYPE_JPEG:
    case VLM_TYPE_PJPG:
    case VLM_TYPE_JPGL:
    case VLM_TYPE_JPGE: return "image/jpeg";
    case VLM_TYPE_JLS: return "image/jls";
    case VLM_TYPE_PNG: return "image/png";
    case VLM_TYPE_GIFU:
    case VLM_TYPE_GIFN:
    case VLM_TYPE_GIFI: return "image/gif";
    case VLM_TYPE_TIFU:
    case VLM_TYPE_TIF1:
    case VLM_TYPE_TIFG:
    case VLM_TYPE_TIFC:
    case VLM_TYPE_TIFM:
    case VLM_TYPE_TIFK:
    case VLM_TYPE_TIFJ:
    case VLM_TYPE_TIFL: return "image/tiff";
    case VLM_TYPE_PCX1:
    case VLM_TYPE_PCX2:
    case VLM_TYPE_PCX3:
    case VLM_TYPE_PCX4:
    case VLM_TYPE_PCX8:
    case VLM_TYPE_PCXT: return "image/x-pcx";
    case VLM_TYPE_DCXZ: return "image/x-dcx";
    case VLM_TYPE_PBM:
    case VLM_TYPE_PBMA: return "image/x-portable-bitmap";
    case VLM_TYPE_PGM:
    case VLM_TYPE_PGMA: return "image/x-portable-greymap";
    case VLM_TYPE_PPM:
    case VLM_TYPE_PPMA: return "image/x-portable-pixmap";
    case VLM_TYPE_ICON: return "image/x-icon";
    case VLM_TYPE_WBMP: return "image/vnd.wap.wbmp";
    case VLM_TYPE_TGA1:
    case VLM_TYPE_TGA2:
    case VLM_TYPE_TGA3:
    case VLM_TYPE_TGA9:
    case VLM_TYPE_TGAA:
    case VLM_TYPE_TGAB: return "image/x-tga";
    case VLM_TYPE_MDCA: return "application/vnd.afpc.modca";
    case VLM_TYPE_PDF: return "application/pdf";
    case VLM_TYPE_PCD: return "image/x-photo-cd";
    case VLM_TYPE_J2K: return "image/jp2";
    default: return NULL;
  }
}

/* The words for a Status value, e.g. "truncated: the header runs past the data". */
VLM_INLINE const char* VlmStatusText(int32_t status) {
  switch (status) {
    case VLM_STATUS_OK: return "success";
    case VLM_STATUS_BAD_REQUEST: return "request code not 1 to 4";
    case VLM_STATUS_NO_OPERATION: return "no operation in progress on the block";
    case VLM_STATUS_OPERATION_ACTIVE: return "an operation is already in progress on the block";
    case VLM_STATUS_BAD_CALLBACK_RESULT: return "the module returned an unknown result";
    case VLM_STATUS_OPCODE_10: return "operation 10 is never loaded";
    case VLM_STATUS_NO_HOLD: return "the thread's hold on the module was gone";
    case VLM_STATUS_MODULE_NOT_FOUND: return "opcode module not found";
    case VLM_STATUS_NO_ENTRY: return "the module has no entry at ordinal 6";
    case VLM_STATUS_DROP_HOLDS: return "the module ended the operation and dropped its holds";
    case VLM_STATUS_BAD_VERSION: return "ParmVersion is not 20";
    case VLM_STATUS_INIT_FAILED: return "the library could not start";
    case VLM_STATUS_WRONG_THREAD: return "request from a thread other than the owner";
    case VLM_STATUS_NO_CALLBACK: return "callback mode without a Callback";
    case VLM_STATUS_REENTRY: return "request from inside the block's own callback";
    case VLM_STATUS_NO_MEMORY: return "out of memory";
    case VLM_STATUS_INVALID_HEADER: return "header invalid or unsupported";
    case VLM_STATUS_NOT_IDENTIFIED: return "not an image format the library knows";
    case VLM_STATUS_UNSUPPORTED_FEATURE: return "container feature not supported";
    case VLM_STATUS_TRUNCATED: return "truncated: the header runs past the data";
    case VLM_STATUS_NO_SUCH_IMAGE: return "no such image in the file";
    case VLM_STATUS_NULL_QUEUE: return "an input queue pointer is null";
    case VLM_STATUS_MODCA_MALFORMED_FIELD: return "MO:DCA structured field malformed";
    case VLM_STATUS_MODCA_FIELD_CLASS: return "MO:DCA field class not 0xD3";
    case VLM_STATUS_MODCA_END_PAGE_IN_IMAGE: return "MO:DCA End Page inside the image";
    case VLM_STATUS_IOCA_ELEMENT_SIZE: return "IOCA element size not 1 bit";
    case VLM_STATUS_IOCA_SHORT_SIZE: return "IOCA image size parameter too short";
    case VLM_STATUS_IOCA_NOT_SUPPORTED: return "IOCA encoding or structure not supported";
    case VLM_STATUS_IOCA_NOT_RECOGNISED: return "IOCA compression or recording not recognised";
    case VLM_STATUS_JBIG2_LENGTH_NOT_GIVEN: return "JBIG2 segment of unknown length";
    case VLM_STATUS_CALS_RASTER_TYPE_2: return "CALS raster of type 2";
    default: return NULL;
  }
}

/* The words for a result of Velmora, e.g. "waiting for the first service". */
VLM_INLINE const char* VlmResultText(int32_t result) {
  switch (result) {
    case VLM_RESULT_DONE: return "done";
    case VLM_RESULT_ERROR: return "error, the reason in Status";
    case VLM_RESULT_WAIT_A:
    case VLM_RESULT_WAIT_A2: return "waiting for the first service";
    case VLM_RESULT_WAIT_B:
    case VLM_RESULT_WAIT_B2: return "waiting for the second service";
    case VLM_RESULT_NO_PARM: return "no ParmBlock";
    default: return NULL;
  }
}

#ifdef __cplusplus
}
#endif

/* The binary contract: every field at its offset. */
#if defined(__cplusplus)
#define VLM_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define VLM_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

VLM_STATIC_ASSERT(sizeof(VlmBitmapInfoHeader) == 40, "Head is 40 bytes");
VLM_STATIC_ASSERT(sizeof(VlmRawLayout) == 16, "RawLayout is 16 bytes");
/* Each field's offset in the two layouts: 32-bit x86, the layout every
   application and opcode module shares; and x86-64, the same fields in the
   same order with 64-bit pointers, each on its natural boundary (the same
   layout on Windows and on Linux), the layout of 64-bit query callers only. */
#if VLM_HAS_OPERATIONS
VLM_STATIC_ASSERT(sizeof(void*) == 4, "pointers must be 32 bits");
VLM_STATIC_ASSERT(sizeof(ParmBlock) == 2048, "ParmBlock is 2048 bytes");
#define VLM_PIN(field, x86, x86_64) VLM_STATIC_ASSERT(offsetof(ParmBlock, field) == (x86), #field)
#else
VLM_STATIC_ASSERT(sizeof(void*) == 8, "pointers must be 64 bits");
VLM_STATIC_ASSERT(sizeof(ParmBlock) == 2120, "ParmBlock is 2120 bytes on x86-64");
#define VLM_PIN(field, x86, x86_64) VLM_STATIC_ASSERT(offsetof(ParmBlock, field) == (x86_64), #field)
#endif
VLM_PIN(ParmVersion, 8, 8);
VLM_PIN(Status, 12, 12);
VLM_PIN(Opcode, 16, 16);
VLM_PIN(Head, 20, 20);
VLM_PIN(Head.biWidth, 24, 24);
VLM_PIN(Head.biHeight, 28, 28);
VLM_PIN(Head.biPlanes, 32, 32);
VLM_PIN(Head.biBitCount, 34, 34);
VLM_PIN(Head.biCompression, 36, 36);
VLM_PIN(Head.biSizeImage, 40, 40);
VLM_PIN(Head.biXPelsPerMeter, 44, 44);
VLM_PIN(Head.biYPelsPerMeter, 48, 48);
VLM_PIN(Head.biClrUsed, 52, 52);
VLM_PIN(Head.biClrImportant, 56, 56);
VLM_PIN(ColorTable, 60, 60);
VLM_PIN(ExtVersion, 1148, 1148);
VLM_PIN(Orientation, 1152, 1152);
VLM_PIN(CommentSize, 1156, 1156);
VLM_PIN(CommentLength, 1160, 1160);
VLM_PIN(Comment, 1164, 1168);
VLM_PIN(OpState, 1176, 1184);
VLM_PIN(InputQueue.Start, 1184, 1192);
VLM_PIN(InputQueue.Front, 1188, 1200);
VLM_PIN(InputQueue.Rear, 1192, 1208);
VLM_PIN(InputQueue.End, 1196, 1216);
VLM_PIN(InputFlags, 1204, 1228);
VLM_PIN(Callback, 1244, 1272);
VLM_PIN(DispatchFlags, 1248, 1280);
VLM_PIN(ImageNumber, 1264, 1296);
VLM_PIN(ThreadRelax1322, 1322, 1354);
VLM_PIN(ThreadRelax1324, 1324, 1356);
VLM_PIN(ThreadRelax1326, 1326, 1358);
VLM_PIN(CallTicks, 1356, 1388);
VLM_PIN(ModuleSource, 1360, 1392);
VLM_PIN(ResourceModule, 1364, 1400);
VLM_PIN(CallOrigin, 1372, 1412);
VLM_PIN(BoundModule, 1376, 1416);
VLM_PIN(SavedCallback, 1380, 1424);
VLM_PIN(DispatcherVersion, 1396, 1444);
VLM_PIN(Services, 1404, 1456);
VLM_PIN(OwnerThread, 1408, 1464);
VLM_PIN(DispatchReserved, 1412, 1472);
VLM_PIN(QueryReserved1808, VLM_QUERY_AREA_OFFSET, VLM_QUERY_AREA_OFFSET);
VLM_PIN(PcdInfo, 1812, 1880);
VLM_PIN(ImageFlags, 1844, 1916);
VLM_PIN(QueryFlags, 1848, 1920);
VLM_PIN(Jbig2PageCount, 1852, 1924);
VLM_PIN(Jbig2Page, 1856, 1928);
VLM_PIN(QueryWanted, 1860, 1932);
VLM_PIN(QueryFound, 1864, 1936);
VLM_PIN(StreamLength, 1868, 1940);
VLM_PIN(EmbeddedOffset, 1872, 1944);
VLM_PIN(QueryImageNumber, 1876, 1948);
VLM_PIN(ImageCount, 1880, 1952);
VLM_PIN(TiffJpegOffset, 1884, 1956);
VLM_PIN(JpegSampling, 1888, 1960);
VLM_PIN(RawLayout, 1892, 1964);
VLM_PIN(RawLayout.PixelFormat, 1896, 1968);
VLM_PIN(RawLayout.BitsPerPixel, 1897, 1969);
VLM_PIN(RawLayout.Width, 1898, 1970);
VLM_PIN(RawLayout.Height, 1900, 1972);
VLM_PIN(RawLayout.BytesPerRow, 1902, 1974);
VLM_PIN(RawLayout.Extra, 1904, 1976);
VLM_PIN(VlmApp1A, 1908, 1980);
VLM_PIN(VlmApp1B, 1909, 1981);
VLM_PIN(LosslessPt, 1910, 1982);
VLM_PIN(TiffByteOrder, 1911, 1983);
VLM_PIN(ContainerVersion, 1912, 1984);
VLM_PIN(TiffCompression, 1916, 1988);
VLM_PIN(TiffPhotometric, 1920, 1992);
VLM_PIN(TiffIfdOffset, 1924, 1996);
VLM_PIN(PdfVersionMajor, 1928, 2000);
VLM_PIN(PdfVersionMinor, 1930, 2002);
VLM_PIN(Reserved1932, VLM_QUERY_AREA_OFFSET + VLM_QUERY_AREA_SIZE, VLM_QUERY_AREA_OFFSET + VLM_QUERY_AREA_SIZE);

#undef VLM_PIN

#endif /* ZUZU20_H */
