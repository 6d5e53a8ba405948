// The TIFF probe: data that begins with a TIFF header, or a bare directory a
// caller hands over (TiffByteOrder, TiffIfdOffset). It walks the directory
// chain to count the images and find the wanted one, then describes that one
// from its directory alone. How the walk bounds its reads, repair mode
// included, is in docs/reliability.md ("Bounded walks").
#include <cstdint>
#include <cstring>

#include "query/probes/probe_support.h"
#include "query/probes/probes.h"

namespace query {

namespace {

enum TiffTag : uint16_t {
  kTagImageWidth = 256,
  kTagImageLength = 257,
  kTagBitsPerSample = 258,
  kTagCompression = 259,
  kTagPhotometricInterpretation = 262,
  kTagStripOffsets = 273,
  kTagSamplesPerPixel = 277,
  kTagStripByteCounts = 279,
  kTagXResolution = 282,
  kTagYResolution = 283,
  kTagResolutionUnit = 296,
  kTagColorMap = 320,
  kTagJpegInterchangeFormat = 513,
};

enum TiffType : uint16_t { kTypeAscii = 2, kTypeShort = 3 };

enum ResolutionUnit : uint16_t { kUnitInch = 2, kUnitCentimetre = 3 };

enum BilevelKind : uint8_t { kNotBilevel = 0, kWhiteIsZero = 1, kBlackIsZero = 2 };

// Byte size of one value of each field type 0 to 12; later types have no size.
constexpr uint8_t kTiffFieldSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

constexpr uint32_t kEntrySize = 12;
// The entry count before the entries and the next-directory offset after them:
// the whole of a directory without entries.
constexpr uint32_t kDirectoryFrame = 6;
constexpr uint32_t kSmallestBareOffset = 8;
// Entries are read this many at a time, with one bounds check and one copy.
constexpr uint32_t kEntriesPerChunk = 32;

// What repair mode has learned of the entries that start at from, from + 12,
// ... before to (offsets after the queue Front): the first entry whose value
// lies outside it, and the last strip offsets and strip byte counts entries
// (none with a count other than 1, which would have been refused). Empty when
// from equals to.
struct RepairWindow {
  uint32_t From;
  uint32_t To;
  bool Anchored;
  uint32_t AnchorAt;
  uint32_t AnchorValue;  // the anchor's four value bytes, as a LONG
  bool OffsetsSeen;
  uint32_t OffsetsAt;
  uint32_t Offsets;
  bool CountsSeen;
  uint32_t CountsAt;
  uint32_t Counts;
};

struct TiffStream {
  ProbeCursor* Cursor;
  int BigEndian;
  uint32_t Base;             // file offset of the queue Front: 0, or TiffIfdOffset for a bare directory
  uint32_t Present;          // bytes from Front to Rear, through the wrap
  bool Repair;               // TiffRepairOffsets
  uint32_t RepairAllowance;  // bytes of entries repair mode may still read
  bool RepairSpent;          // a read was refused: the walk ends
  // One window for each of the twelve ways entries can align, so that
  // directories of a chain that share entries read each shared one once
  // rather than once for every directory.
  RepairWindow Windows[12];
};

uint16_t Word(TiffStream& s) { return ReadWordOrdered(s.Cursor, s.BigEndian); }
uint32_t Dword(TiffStream& s) { return ReadDwordOrdered(s.Cursor, s.BigEndian); }

uint16_t Load16(const TiffStream& s, const uint8_t* p) {
  return static_cast<uint16_t>(s.BigEndian ? p[0] << 8 | p[1] : p[1] << 8 | p[0]);
}

uint32_t Load32(const TiffStream& s, const uint8_t* p) {
  const uint32_t first = Load16(s, p);
  const uint32_t second = Load16(s, p + 2);
  return s.BigEndian ? first << 16 | second : second << 16 | first;
}

// Only for offsets at or after base. One that lies past the data runs out
// there (ShortageStatus), as does one too far for SeekTo's signed offset.
void SeekFileOffset(TiffStream& s, uint32_t fileOffset) { SeekTo(s.Cursor, static_cast<int32_t>(fileOffset - s.Base)); }

// File offset just past a directory of n entries. Offsets are taken modulo
// 2^32 like every stored offset: this value is only ever subtracted from one.
uint32_t DirectoryEnd(uint32_t directory, uint32_t entries) {
  return directory + kEntrySize * entries + kDirectoryFrame;
}

// floor(a * b / c), formed in 32 bits while the product fits and in 64 bits
// beyond, so it never overflows. A zero c gives 0.
uint64_t MulDivFloor(uint32_t a, uint32_t b, uint32_t c) {
  if (c == 0) return 0;
  if (b == 0 || a <= UINT32_MAX / b) return a * b / c;
  return static_cast<uint64_t>(a) * b / c;
}

// --- Directory entries ----------------------------------------------------------

struct TiffEntry {
  uint16_t Tag;
  uint16_t Type;
  uint32_t Count;
  const uint8_t* Value;  // the four value bytes, as stored
};

// A SHORT value fills the first two of the four value bytes.
uint32_t ShortOrLongValue(const TiffStream& s, const TiffEntry& e) {
  return e.Type == kTypeShort ? Load16(s, e.Value) : Load32(s, e.Value);
}

// Calls visit for each of the directory's entries from the cursor on while it
// returns true, reading perChunk entries (at most kEntriesPerChunk) at a time;
// the cursor ends just past the last chunk read.
template <typename Visit>
void ForEachEntryWhile(TiffStream& s, uint32_t entries, uint32_t perChunk, Visit visit) {
  uint8_t chunk[kEntriesPerChunk * kEntrySize];
  while (entries != 0) {
    const uint32_t now = entries < perChunk ? entries : perChunk;
    ReadBytes(s.Cursor, chunk, now * kEntrySize);
    for (const uint8_t* at = chunk; at != chunk + now * kEntrySize; at += kEntrySize)
      if (!visit(TiffEntry{Load16(s, at), Load16(s, at + 2), Load32(s, at + 4), at + 8})) return;
    entries -= now;
  }
}

// Calls visit for each of the directory's entries from the cursor on, which
// ends just past them.
template <typename Visit>
void ForEachEntry(TiffStream& s, uint32_t entries, Visit visit) {
  ForEachEntryWhile(s, entries, kEntriesPerChunk, [&](const TiffEntry& e) {
    visit(e);
    return true;
  });
}

// In repair mode the offsets stored in a directory are taken to be displaced
// by one shift. The first entry whose value does not fit in the entry is the
// anchor: its value is taken to start right at the directory's end.
struct RepairShift {
  bool Anchored;
  uint32_t Value;
};

bool ValueLiesOutside(const TiffEntry& e) {
  if (e.Type >= sizeof kTiffFieldSize) return false;
  if (e.Type == kTypeAscii) return true;
  const uint32_t size = kTiffFieldSize[e.Type];
  return size != 0 && e.Count > 4 / size;  // size * count > 4, without the product
}

void TakeAnchor(const TiffStream& s, const TiffEntry& e, uint32_t directoryEnd, RepairShift* shift) {
  if (shift->Anchored || !ValueLiesOutside(e)) return;
  shift->Value = Load32(s, e.Value) - directoryEnd;
  shift->Anchored = true;
}

// Reads the entries from `from` up to `to` (offsets after the queue Front,
// present in the data). With anchorOnly it stops at the first anchor and looks
// at nothing else; it then reads one entry at a time, so that no entry past
// the anchor is taken. The entries read are charged to the allowance: a read
// that takes more than is left sets repairSpent and gives an empty window,
// and once it is set nothing more is read.
RepairWindow ReadRepairWindow(TiffStream& s, uint32_t from, uint32_t to, bool anchorOnly) {
  RepairWindow w = {};
  w.From = from;
  w.To = from;
  if (s.RepairSpent) return w;
  w.To = to;
  uint32_t at = from;
  uint32_t visited = 0;
  SeekTo(s.Cursor, static_cast<int32_t>(from));
  ForEachEntryWhile(s, (to - from) / kEntrySize, anchorOnly ? 1 : kEntriesPerChunk, [&](const TiffEntry& e) {
    ++visited;
    if (!w.Anchored && ValueLiesOutside(e)) {
      w.Anchored = true;
      w.AnchorAt = at;
      w.AnchorValue = Load32(s, e.Value);
      if (anchorOnly) return false;
    }
    if (!anchorOnly && (e.Tag == kTagStripOffsets || e.Tag == kTagStripByteCounts)) {
      if (e.Count != 1) RejectProbe(s.Cursor, VLM_STATUS_INVALID_HEADER);
      const bool offsets = e.Tag == kTagStripOffsets;
      (offsets ? w.OffsetsSeen : w.CountsSeen) = true;
      (offsets ? w.OffsetsAt : w.CountsAt) = at;
      (offsets ? w.Offsets : w.Counts) = ShortOrLongValue(s, e);
    }
    at += kEntrySize;
    return true;
  });
  // Without anchorOnly every entry of the range has been read.
  const uint32_t read = anchorOnly ? visited * kEntrySize : to - from;
  if (read > s.RepairAllowance) {
    s.RepairSpent = true;
    w.To = from;
    return w;
  }
  s.RepairAllowance -= read;
  return w;
}

// The window of the entries of `first` followed by those of `second`, which
// starts where `first` ends.
RepairWindow JoinRepairWindows(const RepairWindow& first, const RepairWindow& second) {
  RepairWindow w = first.Anchored ? first : second;
  w.From = first.From;
  w.To = second.To;
  const RepairWindow& offsets = second.OffsetsSeen ? second : first;
  w.OffsetsSeen = offsets.OffsetsSeen;
  w.OffsetsAt = offsets.OffsetsAt;
  w.Offsets = offsets.Offsets;
  const RepairWindow& counts = second.CountsSeen ? second : first;
  w.CountsSeen = counts.CountsSeen;
  w.CountsAt = counts.CountsAt;
  w.Counts = counts.Counts;
  return w;
}

// Moves window `w` to the entries from `from` up to `to` of the same
// alignment, reading only entries it does not yet cover, except when a strip
// entry it holds is cut off at the end (then the range is read whole). A chain
// of directories that overlap one another, each starting and ending at or
// after the one before, so reads each entry a bounded number of times.
void MoveRepairWindow(TiffStream& s, RepairWindow* w, uint32_t from, uint32_t to) {
  const bool overlaps = w->From < w->To && from <= w->To && w->From <= to;
  const bool stripCutOff = (w->OffsetsSeen && w->OffsetsAt >= to) || (w->CountsSeen && w->CountsAt >= to);
  if (!overlaps || (to < w->To && stripCutOff)) {
    *w = ReadRepairWindow(s, from, to, false);
    return;
  }
  if (to < w->To) {
    if (w->Anchored && w->AnchorAt >= to) w->Anchored = false;
    w->To = to;
  }
  if (from > w->From) {
    if (w->OffsetsSeen && w->OffsetsAt < from) w->OffsetsSeen = false;
    if (w->CountsSeen && w->CountsAt < from) w->CountsSeen = false;
    if (w->Anchored && w->AnchorAt < from) {
      const RepairWindow anchor = ReadRepairWindow(s, from, w->To, true);
      w->Anchored = anchor.Anchored;
      w->AnchorAt = anchor.AnchorAt;
      w->AnchorValue = anchor.AnchorValue;
    }
    w->From = from;
  }
  if (from < w->From) *w = JoinRepairWindows(ReadRepairWindow(s, from, w->From, false), *w);
  if (to > w->To) *w = JoinRepairWindows(*w, ReadRepairWindow(s, w->To, to, false));
}

// Repair mode: gives the recomputed offset of the next directory after the
// one at file offset `directory` (rel bytes after the queue Front, its entries
// and next offset present), 0 at the end of the chain, from all its entries.
// A directory that keeps its single strip in place (no shift) is taken to be
// followed by the next directory right after that strip.
uint32_t RepairedNextDirectory(TiffStream& s, uint32_t directory, uint32_t rel, uint32_t entries) {
  const uint32_t end = DirectoryEnd(directory, entries);
  const uint32_t from = rel + 2;
  const uint32_t to = from + kEntrySize * entries;
  RepairWindow none = {};
  RepairWindow* w = &none;
  if (entries != 0) {
    w = &s.Windows[from % kEntrySize];
    MoveRepairWindow(s, w, from, to);
  }
  SeekTo(s.Cursor, static_cast<int32_t>(to));
  const uint32_t stored = Dword(s);
  if (stored == 0) return 0;
  const uint32_t shift = w->Anchored ? w->AnchorValue - end : 0;
  const uint32_t stripOffsets = w->OffsetsSeen ? w->Offsets : 0;
  const uint32_t stripByteCounts = w->CountsSeen ? w->Counts : 0;
  if (stripOffsets != 0 && stripByteCounts != 0 && shift == 0) return stripOffsets + stripByteCounts;
  return stored - shift;
}

// --- Header ------------------------------------------------------------------

// Reads the TIFF header, or accepts the bare directory the caller names, and
// gives the file offset of the first directory. False when the data is
// neither. Nothing is identified before this succeeds, so whatever the reason
// for a refusal the chain simply goes on.
bool OpenTiff(ParmBlock* parm, ProbeCursor* cursor, TiffStream* s, uint32_t* firstDirectory) {
  const uint8_t first = ReadByte(cursor);
  const uint8_t second = ReadByte(cursor);
  int bigEndian = 0;
  bool header = false;
  if (first == second && (first == 'I' || first == 'M')) {
    bigEndian = first == 'M';
    header = ReadWordOrdered(cursor, bigEndian) == 42;
  }
  const uint8_t order = parm->TiffByteOrder;
  const bool orderNamed = order == 'I' || order == 'M';
  if (header) {
    if (parm->TiffIfdOffset != 0) return false;
    if (order != 0) {
      if (!orderNamed) return false;
      bigEndian = order == 'M';
    }
    s->Base = 0;
    *firstDirectory = ReadDwordOrdered(cursor, bigEndian);
  } else {
    if (!orderNamed || parm->TiffIfdOffset < kSmallestBareOffset) return false;
    bigEndian = order == 'M';
    s->Base = parm->TiffIfdOffset;
    *firstDirectory = s->Base;
  }
  s->Cursor = cursor;
  s->BigEndian = bigEndian;
  s->Present = BytesPresent(parm);
  s->Repair = (parm->QueryFlags & VLM_QUERY_TIFF_REPAIR_OFFSETS) != 0;
  s->RepairAllowance = s->Present > UINT32_MAX / 2 ? UINT32_MAX : 2 * s->Present;
  s->RepairSpent = false;
  for (RepairWindow& w : s->Windows) w = RepairWindow{};
  return true;
}

// --- Directory walk --------------------------------------------------------------

enum class WalkEnd {
  kChainEnd,     // a next-directory offset of 0: the count is final
  kOutsideData,  // a directory lies, wholly or in part, past the data present
  kCutShort,     // a directory before base, the bound, or the wanted bare directory reached
  kRepairSpent,  // repair mode read all the entries it may
};

struct DirectoryChain {
  uint32_t Count;
  uint32_t Selected;  // file offset of the wanted directory, 0 when not reached
  WalkEnd End;
};

// Reads the link of the directory at `directory` (rel bytes after the queue
// Front, its entry count present): false when its entries and next offset
// run past the data, else the next directory's offset in *next (of no
// meaning once repairSpent is set).
bool FollowDirectory(TiffStream& s, uint32_t directory, uint32_t rel, uint32_t* next) {
  SeekTo(s.Cursor, static_cast<int32_t>(rel));
  const uint32_t entries = Word(s);
  if (kEntrySize * entries + kDirectoryFrame > s.Present - rel) return false;
  if (s.Repair) {
    *next = RepairedNextDirectory(s, directory, rel, entries);
  } else {
    SkipBytes(s.Cursor, kEntrySize * entries);
    *next = Dword(s);
  }
  return true;
}

// The chain has come back to a directory it passed `period` directories ago,
// so from `repeated` on it goes round for ever and the walk would go on until
// the bound (or, for a bare directory, the wanted one). Settles the count and
// the selection as that walk would, reading at most one more round.
void FinishLoop(TiffStream& s, DirectoryChain* chain, uint32_t repeated, uint32_t period, uint32_t wanted,
                uint32_t bound, bool bare) {
  const uint32_t last = bare && wanted < bound ? wanted : bound;
  if (wanted > chain->Count && wanted <= last) {
    uint32_t directory = repeated;
    for (uint32_t step = (wanted - chain->Count - 1) % period; step != 0 && !s.RepairSpent; --step)
      FollowDirectory(s, directory, directory - s.Base, &directory);
    chain->Selected = directory;
  }
  if (s.RepairSpent) {
    chain->Selected = 0;
    chain->End = WalkEnd::kRepairSpent;
    return;
  }
  chain->Count = last;
  chain->End = WalkEnd::kCutShort;
}

// Counts directories along the chain from `next` and finds the wanted one; for
// a bare directory the walk stops there. ImageCount follows the count, so a
// rejection in repair mode leaves it as far as the walk went. The directory
// reached after each power-of-two number of steps is remembered: meeting it
// again shows a loop and its length within two rounds of it, and the loop is
// settled at once rather than walked round up to the bound.
DirectoryChain WalkDirectories(ParmBlock* parm, TiffStream& s, uint32_t next, uint32_t wanted) {
  const uint32_t bound = s.Present / kDirectoryFrame;
  const bool bare = s.Base != 0;
  DirectoryChain chain = {0, 0, WalkEnd::kCutShort};
  uint32_t remembered = next;
  uint32_t power = 1;
  uint32_t sinceRemembered = 0;
  while (next != 0) {
    if (next < s.Base) return chain;
    const uint32_t rel = next - s.Base;
    if (s.Present < 2 || rel >= s.Present - 2) {
      chain.End = WalkEnd::kOutsideData;
      return chain;
    }
    if (chain.Count >= bound) {
      // Not even an empty directory fits: the queue is short, not the chain.
      if (s.Present - rel < kDirectoryFrame) chain.End = WalkEnd::kOutsideData;
      return chain;
    }
    parm->ImageCount = static_cast<int32_t>(++chain.Count);
    if (chain.Count == wanted) {
      chain.Selected = next;
      if (bare) return chain;
    }
    uint32_t following;
    if (!FollowDirectory(s, next, rel, &following)) {
      chain.End = WalkEnd::kOutsideData;
      return chain;
    }
    if (s.RepairSpent) {
      chain.End = WalkEnd::kRepairSpent;
      return chain;
    }
    ++sinceRemembered;
    if (following == remembered) {
      FinishLoop(s, &chain, following, sinceRemembered, wanted, bound, bare);
      parm->ImageCount = static_cast<int32_t>(chain.Count);
      return chain;
    }
    if (sinceRemembered == power) {
      remembered = following;
      power *= 2;
      sinceRemembered = 0;
    }
    next = following;
  }
  chain.End = WalkEnd::kChainEnd;
  return chain;
}

// --- The selected directory --------------------------------------------------------

struct DirectoryFacts {
  uint16_t Compression;
  BilevelKind Bilevel;
  uint16_t SamplesPerPixel;  // 0xFFFF until seen
  bool BitsPresent;
  uint16_t FirstBits;
  uint32_t BitsOffset;
  bool XPresent;
  uint32_t XOffset;
  bool YPresent;
  uint32_t YOffset;
  uint16_t ResolutionUnit;
  bool ColorMapPresent;
  uint32_t ColorMapOffset;
  uint32_t ColorMapCount;
  bool JpegPresent;
  uint32_t JpegOffset;
};

bool CompressionSupported(uint32_t compression) {
  return (compression >= 1 && compression <= 8) || compression == 32773 || compression == 32946;
}

// An offset entry: remembered (less the repair shift) only when nonzero.
void RememberOffset(const TiffStream& s, const TiffEntry& e, const RepairShift& shift, bool* present,
                    uint32_t* offset) {
  const uint32_t stored = Load32(s, e.Value);
  if (stored == 0) return;
  *offset = stored - shift.Value;
  *present = true;
}

void TakePhotometric(ParmBlock* parm, TiffStream& s, uint16_t photometric, DirectoryFacts* d) {
  parm->TiffPhotometric = photometric;
  switch (photometric) {
    case 0: d->Bilevel = kWhiteIsZero; break;
    case 1: d->Bilevel = kBlackIsZero; break;
    case 2: parm->Head.biCompression = VLM_TYPE_TIFC; break;
    case 3: parm->Head.biCompression = VLM_TYPE_TIFM; break;
    case 5:
    case 6: parm->Head.biCompression = VLM_TYPE_TIFK; break;
    default: RejectProbe(s.Cursor, VLM_STATUS_INVALID_HEADER);
  }
}

void TakeEntry(ParmBlock* parm, TiffStream& s, const TiffEntry& e, const RepairShift& shift, DirectoryFacts* d) {
  switch (e.Tag) {
    case kTagImageWidth:
      parm->Head.biWidth = static_cast<int32_t>(ShortOrLongValue(s, e));
      parm->QueryFound |= VLM_FOUND_WIDTH;
      break;
    case kTagImageLength:
      parm->Head.biHeight = static_cast<int32_t>(ShortOrLongValue(s, e));
      parm->QueryFound |= VLM_FOUND_HEIGHT;
      break;
    case kTagBitsPerSample:
      if (e.Count > 2) {
        RememberOffset(s, e, shift, &d->BitsPresent, &d->BitsOffset);
      } else {
        d->BitsPresent = true;
        d->FirstBits = Load16(s, e.Value);
      }
      break;
    case kTagCompression:
      d->Compression = Load16(s, e.Value);
      parm->TiffCompression = d->Compression;
      if (!CompressionSupported(d->Compression)) RejectProbe(s.Cursor, VLM_STATUS_INVALID_HEADER);
      if (d->Compression >= 2 && d->Compression <= 4 && d->Bilevel == kNotBilevel) d->Bilevel = kWhiteIsZero;
      break;
    case kTagPhotometricInterpretation: TakePhotometric(parm, s, Load16(s, e.Value), d); break;
    case kTagSamplesPerPixel: d->SamplesPerPixel = static_cast<uint16_t>(ShortOrLongValue(s, e)); break;
    case kTagXResolution: RememberOffset(s, e, shift, &d->XPresent, &d->XOffset); break;
    case kTagYResolution: RememberOffset(s, e, shift, &d->YPresent, &d->YOffset); break;
    case kTagResolutionUnit: d->ResolutionUnit = Load16(s, e.Value); break;
    case kTagColorMap:
      if (!IsWanted(parm, VLM_FOUND_COLOR_TABLE)) break;
      RememberOffset(s, e, shift, &d->ColorMapPresent, &d->ColorMapOffset);
      if (d->ColorMapPresent) d->ColorMapCount = e.Count;
      break;
    case kTagJpegInterchangeFormat:
      d->JpegOffset = Load32(s, e.Value);
      d->JpegPresent = true;
      break;
  }
}

// Reads the entries of the directory at file offset `directory` (at or after
// base); entries with a count of 0 are ignored.
DirectoryFacts ScanDirectory(ParmBlock* parm, TiffStream& s, uint32_t directory) {
  DirectoryFacts d = {};
  d.Compression = 1;
  d.SamplesPerPixel = 0xFFFF;
  SeekFileOffset(s, directory);
  const uint32_t entries = Word(s);
  const uint32_t end = DirectoryEnd(directory, entries);
  RepairShift shift = {false, 0};
  ForEachEntry(s, entries, [&](const TiffEntry& e) {
    if (e.Count == 0) return;
    if (s.Repair) TakeAnchor(s, e, end, &shift);
    TakeEntry(parm, s, e, shift, &d);
  });
  if (d.BitsPresent && d.BitsOffset != 0 && d.BitsOffset >= s.Base) {
    SeekFileOffset(s, d.BitsOffset);
    d.FirstBits = Word(s);
  }
  if (d.SamplesPerPixel == 0xFFFF) d.SamplesPerPixel = 1;
  return d;
}

// --- The description -----------------------------------------------------------------

// Blue, green and red all grey, then the zero byte.
constexpr uint32_t GreyQuad(uint32_t grey) { return grey * 0x010101u; }

void SetGrey(VlmRgbQuad* entry, uint32_t grey) {
  const uint32_t quad = GreyQuad(grey);
  memcpy(entry, &quad, sizeof quad);
}

// Entry j is grey j: the 8-bit table of JPEG images and of 8-bit greys where
// black is zero, copied whole rather than built entry by entry.
struct IdentityGreys {
  uint32_t Quads[256];
  constexpr IdentityGreys() : Quads() {
    for (uint32_t j = 0; j < 256; ++j) Quads[j] = GreyQuad(j);
  }
};
constexpr IdentityGreys kIdentityGreys;

// Entries 0 to colours - 1 (at most the table) become an even ramp from black
// to white, or from white to black when white is zero: entry j is
// floor(255 j / (colours - 1)) or its mirror. A single colour has no ramp; it
// gets the value a ramp starts with (black, or white when white is zero).
void FillGreyRamp(ParmBlock* parm, uint32_t colours, BilevelKind kind) {
  const uint32_t entries = colours < VLM_COLOR_TABLE_ENTRIES ? colours : VLM_COLOR_TABLE_ENTRIES;
  const uint32_t steps = colours - 1;
  if (steps == 0) {
    SetGrey(&parm->ColorTable[0], kind == kBlackIsZero ? 0 : 255);
    return;
  }
  if (steps == 255 && kind == kBlackIsZero) {
    memcpy(parm->ColorTable, kIdentityGreys.Quads, sizeof kIdentityGreys.Quads);
    return;
  }
  // floor(255 i / steps) as (i * scale) >> 16 with scale just above 255 * 2^16 / steps:
  // exact for every i <= steps <= 255 (the error, below i / 2^16, stays under 1 / steps),
  // and i * scale stays below 2^24.
  const uint32_t scale = (255u << 16) / steps + 1;
  for (uint32_t j = 0; j < entries; ++j) {
    const uint32_t i = kind == kBlackIsZero ? j : steps - j;
    SetGrey(&parm->ColorTable[j], (i * scale) >> 16);
  }
}

// The type code, bit count and colour counts (the code from the photometric
// tag is already in Head.biCompression).
void DescribeImage(ParmBlock* parm, const DirectoryFacts& d) {
  VlmBitmapInfoHeader& head = parm->Head;
  if (d.Compression == 6 || d.Compression == 7) {
    head.biCompression = VLM_TYPE_TIFJ;
    if (d.JpegPresent) {
      parm->TiffJpegOffset = d.JpegOffset;
      parm->QueryFound |= VLM_FOUND_TIFF_JPEG_OFFSET;
    }
    parm->QueryFound |= VLM_FOUND_BIT_COUNT | VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;
    head.biClrUsed = head.biClrImportant = 0;
    head.biBitCount = static_cast<uint16_t>(8 * d.SamplesPerPixel);
    if (head.biBitCount == 8) {
      head.biClrUsed = head.biClrImportant = 256;
      memcpy(parm->ColorTable, kIdentityGreys.Quads, sizeof kIdentityGreys.Quads);
    }
  } else {
    if (d.Bilevel != kNotBilevel)
      head.biCompression = d.BitsPresent && d.FirstBits != 1 ? VLM_TYPE_TIFG : VLM_TYPE_TIF1;
    bool bitCountKnown = true;
    switch (head.biCompression) {
      case VLM_TYPE_TIF1: head.biBitCount = 1; break;
      case VLM_TYPE_TIFG:
      case VLM_TYPE_TIFM: head.biBitCount = d.FirstBits; break;
      case VLM_TYPE_TIFC:
      case VLM_TYPE_TIFK: head.biBitCount = static_cast<uint16_t>(uint32_t{d.FirstBits} * d.SamplesPerPixel); break;
      default: bitCountKnown = false;  // "TIFu" keeps the bit count it had
    }
    if (bitCountKnown) parm->QueryFound |= VLM_FOUND_BIT_COUNT;
    head.biClrUsed = head.biClrImportant = head.biBitCount <= 8 ? 1u << head.biBitCount : 0;
  }
  parm->QueryFound |= VLM_FOUND_COLORS_USED | VLM_FOUND_COLORS_IMPORTANT;

  if (d.Bilevel != kNotBilevel && head.biClrUsed != 0 && IsWanted(parm, VLM_FOUND_COLOR_TABLE)) {
    FillGreyRamp(parm, head.biClrUsed, d.Bilevel);
    parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
  }
  // The width and height tags are unsigned; a raster too large for the field
  // is left unreported.
  const uint32_t sized = VLM_FOUND_WIDTH | VLM_FOUND_HEIGHT | VLM_FOUND_BIT_COUNT;
  if ((parm->QueryFound & sized) == sized && RasterBytes(head.biBitCount, static_cast<uint32_t>(head.biWidth),
                                                         static_cast<uint32_t>(head.biHeight), &head.biSizeImage)) {
    parm->QueryFound |= VLM_FOUND_SIZE_IMAGE;
  }
  if (d.Compression == 5) head.biCompression = VLM_TYPE_TIFL;
}

// Pixels per metre from a resolution of numerator / denominator per unit,
// held at the largest value the field can hold.
int32_t PixelsPerMetre(uint32_t numerator, uint32_t denominator, uint16_t unit) {
  uint64_t perMetre;
  if (unit == kUnitInch) {
    perMetre = MulDivFloor(numerator, 3937, denominator);  // hundredths
    perMetre = perMetre <= UINT32_MAX ? static_cast<uint32_t>(perMetre) / 100u : perMetre / 100u;
  } else {
    perMetre = MulDivFloor(numerator, 100, denominator);
  }
  return perMetre > INT32_MAX ? INT32_MAX : static_cast<int32_t>(perMetre);
}

// Reads the rational at `offset`; a zero denominator leaves the field unset.
void ReadResolution(ParmBlock* parm, TiffStream& s, uint32_t offset, uint16_t unit, int32_t* field, uint32_t foundBit) {
  SeekFileOffset(s, offset);
  uint8_t rational[8];
  ReadBytes(s.Cursor, rational, sizeof rational);
  const uint32_t denominator = Load32(s, rational + 4);
  if (denominator == 0) return;
  *field = PixelsPerMetre(Load32(s, rational), denominator, unit);
  parm->QueryFound |= foundBit;
}

void ReadResolutions(ParmBlock* parm, TiffStream& s, const DirectoryFacts& d) {
  if (d.ResolutionUnit != kUnitInch && d.ResolutionUnit != kUnitCentimetre) return;
  if (!d.XPresent || !d.YPresent || d.XOffset < s.Base || d.YOffset < s.Base) return;
  ReadResolution(parm, s, d.XOffset, d.ResolutionUnit, &parm->Head.biXPelsPerMeter, VLM_FOUND_X_RESOLUTION);
  ReadResolution(parm, s, d.YOffset, d.ResolutionUnit, &parm->Head.biYPelsPerMeter, VLM_FOUND_Y_RESOLUTION);
}

// The map holds m red, then m green, then m blue 16-bit values; the entries
// that fit in the table take the high bytes of the first values of each
// channel, the rest are passed over. Nothing is stored unless the whole map
// is present.
void ReadColorMap(ParmBlock* parm, TiffStream& s, const DirectoryFacts& d) {
  if (!d.ColorMapPresent || d.ColorMapOffset < s.Base) return;
  SeekFileOffset(s, d.ColorMapOffset);
  const uint32_t perChannel = d.ColorMapCount / 3;
  const uint32_t kept = perChannel < VLM_COLOR_TABLE_ENTRIES ? perChannel : VLM_COLOR_TABLE_ENTRIES;
  const uint32_t passedOver = 2 * (perChannel - kept);  // at most 2 * 0x55555555: no overflow
  uint8_t red[2 * VLM_COLOR_TABLE_ENTRIES];
  uint8_t green[2 * VLM_COLOR_TABLE_ENTRIES];
  uint8_t blue[2 * VLM_COLOR_TABLE_ENTRIES];
  ReadBytes(s.Cursor, red, 2 * kept);
  SkipBytes(s.Cursor, passedOver);
  ReadBytes(s.Cursor, green, 2 * kept);
  SkipBytes(s.Cursor, passedOver);
  ReadBytes(s.Cursor, blue, 2 * kept);
  const uint32_t high = s.BigEndian ? 0 : 1;  // the high byte of each stored value
  for (uint32_t j = 0; j < kept; ++j) {
    const uint32_t quad = blue[2 * j + high] | green[2 * j + high] << 8 | red[2 * j + high] << 16;
    memcpy(&parm->ColorTable[j], &quad, sizeof quad);
  }
  parm->QueryFound |= VLM_FOUND_COLOR_TABLE;
}

}  // namespace

int ProbeTiff(ParmBlock* parm, ProbeCursor* cursor) {
  TiffStream s;
  uint32_t firstDirectory;
  if (!OpenTiff(parm, cursor, &s, &firstDirectory)) return 0;

  IdentifyImage(parm, VLM_TYPE_TIFU);
  parm->QueryFound |= VLM_FOUND_SIZE | VLM_FOUND_PLANES;
  parm->ImageCount = 0;
  parm->Head.biSize = sizeof parm->Head;
  parm->Head.biPlanes = 1;
  if (parm->ImageNumber == 0) parm->ImageNumber = parm->QueryImageNumber;
  // With TiffByteOrder set, ImageNumber counts the directories to pass over.
  uint32_t wanted = parm->ImageNumber;
  if (parm->TiffByteOrder != 0) {
    if (wanted != UINT32_MAX) ++wanted;  // UINT32_MAX is past any chain the walk can count
  } else if (wanted == 0) {
    wanted = 1;
  }

  const DirectoryChain chain = WalkDirectories(parm, s, firstDirectory, wanted);
  // A chain that runs past the data may go on in bytes not yet queued; in a
  // whole file it ends there, and a file whose first directory lies outside
  // it has none to describe.
  const bool outside = chain.End == WalkEnd::kOutsideData;
  const bool ended = chain.End == WalkEnd::kChainEnd || (outside && InputComplete(parm));
  if (wanted > chain.Count) {
    if (outside && !ended) RejectProbe(cursor, VLM_STATUS_TRUNCATED);
    RejectProbe(cursor, outside && chain.Count == 0 ? VLM_STATUS_INVALID_HEADER : VLM_STATUS_NO_SUCH_IMAGE);
  }
  if (chain.Count >= s.Present / kDirectoryFrame || chain.End == WalkEnd::kRepairSpent) {
    parm->ImageCount = -1;
  } else if (ended) {
    parm->QueryFound |= VLM_FOUND_IMAGE_COUNT;
  }
  parm->TiffIfdOffset = chain.Selected;

  const DirectoryFacts facts = ScanDirectory(parm, s, chain.Selected);
  DescribeImage(parm, facts);
  ReadResolutions(parm, s, facts);
  ReadColorMap(parm, s, facts);
  return 1;
}

}  // namespace query
