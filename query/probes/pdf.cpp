// PDF: the header line "%PDF-" and its two version digits; nothing else is
// read and no image header is filled.
#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {
bool IsPdfSpace(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
}  // namespace

int ProbePdf(ParmBlock* parm, ProbeCursor* cursor) {
  while (IsPdfSpace(ReadByte(cursor))) {
  }
  UnreadBytes(cursor, 1);
  uint8_t header[8];
  ReadBytes(cursor, header, sizeof header);
  if (header[0] != '%' || header[1] != 'P' || header[2] != 'D' || header[3] != 'F' || header[4] != '-') return 0;
  if (!IsDigit(header[5]) || !IsDigit(header[7])) return 0;
  parm->PdfVersionMajor = header[5];
  parm->PdfVersionMinor = header[7];
  IdentifyImage(parm, VLM_TYPE_PDF);
  return 1;
}

}  // namespace query
