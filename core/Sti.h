// The STI image object and its page records.
//
// An 8-bit image holds a 256-colour palette and a table of pages, each stored as run-length coded
// palette indices; a 16-bit image holds one picture of RGB 5-6-5 pixels. The whole image is read
// into memory (LoadFromMemory), changed in memory, and written back (SaveToMemory); files are the
// io room's business (io/StiFile.h: Open and Save). The byte layout is described in StiFormat.h,
// the results in Result.h.
//
// Positions count pages in table order from 0. An accessor given a position outside
// 0 .. PageCount() - 1 is a programmer error and asserts; operations that take a position from
// their caller's input (DecodePage, DeletePageAt) answer NoSuchPosition instead.
//
// Const functions only read: a TSti may be read from several threads at once while none changes it.
#pragma once

#include "core/LiveSlots.h"
#include "core/PageNameIndex.h"
#include "core/Picture.h"
#include "core/StiFormat.h"
#include "core/StiPageData.h"
#include "core/Result.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class TColorMatcher;

// The matchers of one palette, kept between pages: building the nearest-colour index anew for
// every page would cost more than matching a small page. Each is made when first asked for; the
// image drops them all whenever its palette changes (Drop); a copy of the image starts without them.
class TPaletteMatchers {
public:
  TPaletteMatchers();
  ~TPaletteMatchers();
  TPaletteMatchers(const TPaletteMatchers&);
  TPaletteMatchers& operator=(const TPaletteMatchers&);
  // The matcher of Palette for exact (Adapt false) or nearest matching of pixels in Order. Palette
  // must be the one the matchers were made for since the last Drop.
  TColorMatcher& For(const TPaletteEntries& Palette, bool Adapt, TChannelOrder Order = TChannelOrder::Rgb);
  void Drop();

private:
  std::unique_ptr<TColorMatcher> Matchers[4];
};

// One page: the six fields of its 16-byte page-table entry, then its page data. Data holds the
// DataLength bytes of the page (for a 16-bit image, the picture's words).
class TStiRecord {
public:
  uint32_t DataOffset = 0;
  uint32_t DataLength = 0;
  int16_t OffsetX = 0;
  int16_t OffsetY = 0;
  int16_t Height = 0;
  int16_t Width = 0;
  TPageData Data;
};

// The palette indices of a decoded page: Width × Height cells, row by row from the top; cells that
// the page's data does not cover are 0.
struct TPageIndices {
  int Width = 0;
  int Height = 0;
  std::vector<uint8_t> Indices;
};

// A laid-out 8-bit image as pieces in file order (SaveToPieces): Head (header, all 256 palette
// entries and the page table), then the pages' data in table order where each page's data lies,
// then the kept trailing bytes; pieces that lie back to back in memory are joined. Size is their
// total.
struct TSavedImage {
  std::vector<uint8_t> Head;
  std::vector<TBytePiece> Pieces;
  size_t Size = 0;
};

// The size of a page's picture.
struct TPageSize {
  int Width = 0;
  int Height = 0;
};

class TSti {
public:
  // Starts a new empty 8-bit image in memory: a header holding only the magic, a black palette,
  // no pages.
  void Create();

  // Loading (StiOpen.cpp). LoadFromMemory takes a copy of the Size bytes of an image at Data;
  // LoadFromBuffer takes the Size bytes at Buffer, which the loaded pages then view. Both give 0,
  // or NotSti with an empty page table when the bytes are no image or cannot back what the header
  // describes (the header keeps what there was of it).
  // Whole is the image's size where it lies, of which Buffer holds the first Size bytes: less only
  // when the picture of a 16-bit image was left out (its length is checked against Whole; its page
  // then has no data, and its rows are read from where it lies, see io/StiFile.h).
  TResult LoadFromMemory(const uint8_t* Data, size_t Size);
  TResult LoadFromBuffer(std::shared_ptr<const uint8_t[]> Buffer, size_t Size, size_t Whole);

  // Saving (StiSave.cpp). SaveToMemory lays the 8-bit image out anew, the pages' data back to back
  // in table order (UpdateOffsets), and gives its bytes. SaveToPieces lays it out the same way but
  // gives the bytes as pieces in file order, the pages' data where it lies, for writing without a
  // copy; the pieces are valid until the image changes. CannotLayOut when the image cannot be laid
  // out, Is16BitImage for a 16-bit image.
  TResult SaveToMemory(std::vector<uint8_t>& Out);
  TResult SaveToPieces(TSavedImage& Out);
  // Sets every page's DataOffset to the total length of the pages before it, and the header's
  // page count and sizes to match.
  void UpdateOffsets();

  // The page table (StiPages.cpp).
  int PageCount() const;
  const TStiRecord& Record(int Index) const;
  TStiRecord& Record(int Index);
  // A page's name: "000.bmp", "001.bmp", … as loading gives them; a page that AddPage appends has
  // the empty name, and a page it replaces keeps its name.
  std::string Name(int Index) const;
  // The same name without a string made for it: a loaded page's is written to Spelled, and the
  // view stays valid as long as Spelled and the page do.
  std::string_view NameText(int Index, char (&Spelled)[PageNameCapacity]) const;
  // Width and height of a page's picture as the list report shows it: the record's for an 8-bit
  // image, the header's for a 16-bit one.
  TPageSize PictureSize(int Index) const;
  // The position of the first page in table order whose name is the same name (SameName) as
  // Name, or -1.
  int FindPage(const std::string& Name) const;
  // Removes the first page of that name / the page at Index. The pages behind move up one place
  // and keep their names. Deleting thousands of pages one by one stays linear: a deleted page's
  // slot is only marked, and the marked slots are dropped by the next change that renumbers slots. NoSuchPage / NoSuchPosition when there is none, Is16BitImage on a 16-bit image.
  TResult DeletePage(const std::string& Name);
  TResult DeletePageAt(int Index);
  // Appends a page with the given name and record; PageTableFull when the table already holds
  // MaxPages pages.
  TResult AppendPage(const std::string& Name, TStiRecord Page);
  // Moves the page at position From to position To; the pages between close up in their order and
  // every page keeps its name. IndexRange when either position is not a page's.
  TResult MovePage(int From, int To);
  void ClearPages();

  // The header: 64 bytes, carried through unchanged but for the fields that saving sets.
  const THeaderBytes& Header() const { return HeaderBytes; }
  void SetHeader(const THeaderBytes& Bytes);
  // A 16-bit image: one picture of RGB 5-6-5 words in place of a palette and pages.
  bool Is16Bit() const { return HeaderBytes[FlagsOffset] == RgbFlag; }
  int16_t HeaderWidth() const;
  int16_t HeaderHeight() const;
  int16_t HeaderPageCount() const;

  // The bytes that followed the pages' data area of the loaded 8-bit image; saving writes them
  // back right after the new data area.
  const TPageData& Trailing() const { return TrailingBytes; }

  // The palette, red, green, blue per entry, and the count of entries in use that BuildPalette
  // extends; a loaded image counts all 256.
  const TPaletteEntries& Palette() const { return Colors; }
  int32_t PaletteCount() const { return ColorCount; }
  void SetPalette(const TPaletteEntries& Entries, int32_t Count);
  // Whether MatchColor and EncodePage take the nearest colour (true) or the exact one (false).
  // AddPage and ReplacePage take the matching of their own AdaptPalette argument and leave this alone.
  bool AdaptPalette() const { return AdaptPaletteOn; }
  void SetAdaptPalette(bool Value) { AdaptPaletteOn = Value; }

  // Decoding (StiDecode.cpp, StiRgb.cpp). NoSuchPage / NoSuchPosition when there is no such page.
  TResult ExtractPage(const std::string& Name, TPicture& Picture) const;
  TResult DecodePage(int Index, TPicture& Picture) const;
  // The picture of page Index of an 8-bit image written into rows laid out by the caller, which
  // hold the page's size (its record's sides, a negative one counting as 0); cells that the page's
  // data does not cover keep what they hold. NoSuchPosition, Is16BitImage.
  TResult DecodePageInto(int Index, const TPixelRows& Rows) const;
  TResult DecodeRgbPage(TPicture& Picture) const;
  // The picture of a 16-bit image row by row, for writing it out without a whole picture: its size
  // (the header's, a negative side counting as 0), and row Row (0 is the top, below that height)
  // as Width × 3 bytes red, green, blue at Out (blue, green, red with TChannelOrder::Bgr, the order
  // of a BMP file's rows), pixels without a word black (StiRgb.cpp). A
  // picture left where it lies has no words here: TRgbRowReader (io/StiFile.h) reads its rows.
  TPageSize RgbSize() const;
  void DecodeRgbRow(int Row, uint8_t* Out, TChannelOrder Order = TChannelOrder::Rgb) const;
  // The palette indices of page Index of an 8-bit image: Ok, NoSuchPosition or Is16BitImage.
  TResult DecodePageIndices(int Index, TPageIndices& Out) const;

  // Palette building and colour matching (StiPalette.cpp).
  TResult AddPaletteColor(uint8_t Red, uint8_t Green, uint8_t Blue);
  void BuildPalette(const TPicture& Picture, int32_t Red, int32_t Green, int32_t Blue);
  // The palette index of one pixel: the first of all 256 entries equal to it, else 0 (exact
  // matching), or with AdaptPalette the entry nearest to it by squared distance, the lowest index
  // of equally near ones (nearest matching).
  uint8_t MatchColor(const uint8_t* Pixel);

  // Encoding (StiEncode.cpp). With Hints, the page being replaced, a pixel at a cell that the data
  // of Hints covers takes the index found there when its colour is that index's palette colour;
  // every other pixel is matched by MatchColor.
  // Unmatched, when given, receives how many opaque pixels exact matching gave entry 0 for want of
  // an entry of their colour (0 with AdaptPalette).
  std::vector<uint8_t> EncodePage(const TPicture& Picture, int32_t& Length, const TStiRecord* Hints = nullptr,
                                  uint64_t* Unmatched = nullptr);
  // Width × Height palette indices, row by row from the top, as page data.
  static std::vector<uint8_t> EncodeIndices(const uint8_t* Indices, int Width, int Height, int32_t& Length);

  // Adding and replacing pages (StiAddPage.cpp). A page named Name is replaced in place, else the
  // new page is appended with the empty name. A replaced page keeps the palette indices of its
  // unchanged pixels and, with KeepOffsets, its display offsets; an appended page always takes
  // DispX and DispY. A transparent pixel of a picture with an opacity plane (core/Picture.h) is
  // stored as entry 0 and brings no colour to the palette. Each returns Ok, Is16BitImage, PageTooLarge
  // for a picture side beyond MaxPageSide, PageTableFull for a full table or NoSuchPosition for a bad
  // position. Unmatched, when given, receives how many opaque pixels exact matching made transparent
  // (entry 0) for want of a palette entry of their colour; 0 with AdaptPalette.
  TResult AddPage(const TPicture& Picture, const std::string& Name, bool AdaptPalette, int32_t DispX, int32_t DispY,
                  int32_t Red, int32_t Green, int32_t Blue, bool KeepOffsets = false, uint64_t* Unmatched = nullptr);
  // Replaces the page at position Index under the same rules.
  TResult ReplacePage(int Index, const TPicture& Picture, bool AdaptPalette, int32_t DispX, int32_t DispY, int32_t Red,
                      int32_t Green, int32_t Blue, bool KeepOffsets, uint64_t* Unmatched = nullptr);
  // Pages from Width × Height palette indices, row by row from the top, stored as they are; the
  // palette is not looked at. BadPageSides for sides outside 0 .. 32767 or missing indices.
  TResult AddPageIndices(const uint8_t* Indices, int Width, int Height, const std::string& Name, int32_t DispX,
                         int32_t DispY, bool KeepOffsets);
  TResult ReplacePageIndices(int Index, const uint8_t* Indices, int Width, int Height, int32_t DispX,
                             int32_t DispY, bool KeepOffsets);

private:
  // One slot of the page table.
  struct TPage {
    TPageName Name;
    TStiRecord Record;
    bool Removed = false;
  };

  // Encodes the picture, with the indices of page Replaced as hints when it is a page, and puts the
  // new record in place of that page or appends it when Replaced is -1 (StiAddPage.cpp).
  TResult PutPicturePage(int Replaced, const TPicture& Picture, bool AdaptPalette, int32_t DispX, int32_t DispY,
                        int32_t Red, int32_t Green, int32_t Blue, bool KeepOffsets, uint64_t* Unmatched = nullptr);
  TResult PutIndexPage(int Replaced, const uint8_t* Indices, int Width, int Height, int32_t DispX,
                       int32_t DispY, bool KeepOffsets);
  // EncodePage with nearest (Adapt) or exact matching.
  std::vector<uint8_t> EncodeMatching(const TPicture& Picture, bool Adapt, int32_t& Length, const TStiRecord* Hints,
                                      uint64_t* Unmatched = nullptr);
  // BuildPalette followed by EncodePage without hints, in one pass over the pixels where the
  // palette can still grow: each pixel is looked up once, in the palette being built (StiEncode.cpp).
  std::vector<uint8_t> EncodeGrowingPalette(const TPicture& Picture, int32_t Red, int32_t Green, int32_t Blue,
                                            int32_t& Length, uint64_t* Unmatched = nullptr);
  // The start of BuildPalette: an image without pages starts its palette afresh, with the given
  // colour first unless one of Red, Green, Blue is -1.
  void StartPalette(int32_t Red, int32_t Green, int32_t Blue);
  // Every change of the palette's entries goes through here: Count entries from entry First on
  // take the colours at Rgb (red, green, blue each), and what is derived from the entries follows:
  // EntryPixels is brought up to date and the matchers are dropped.
  void ChangeEntries(size_t First, size_t Count, const uint8_t* Rgb);
  void PutRecord(int Replaced, std::vector<uint8_t> Data, int32_t Length, int Width, int Height, int32_t DispX,
                 int32_t DispY, bool KeepOffsets);
  // The slot of the page at a position, and the position of a live slot.
  size_t SlotOf(int Position) const;
  int PositionOf(int Slot) const;
  int FindSlot(const std::string& Name) const;
  // Marks the live slot Slot removed; the name index is told by the caller.
  void RemoveSlot(size_t Slot);
  // Drops the removed slots, so that slots equal positions again.
  void Compact();
  // The one place where what is derived from the page table's slots is made anew, after the
  // slots were renumbered (loading, Compact, MovePage, ClearPages): the name index, and the live
  // slots emptied. No slot is removed; the loaded pages numbered below RunLimit are in their order
  // (see TPageNameIndex::Renumber).
  void SlotsRenumbered(int RunLimit);

  THeaderBytes HeaderBytes = {};
  TPageData TrailingBytes;
  TPaletteEntries Colors = {};
  int32_t ColorCount = 0;
  bool AdaptPaletteOn = false;
  // Derived from Colors by ChangeEntries: each entry's colour as a picture pixel (red, green, blue
  // in the bytes from the lowest up) and as a BMP file's pixel, for the decoder; and the matchers,
  // for the encoder.
  uint32_t EntryPixels[PaletteEntries] = {};
  // The same in a BMP file's order: blue, green, red from the lowest byte up.
  uint32_t EntryPixelsBgr[PaletteEntries] = {};
  TPaletteMatchers Matchers;

  // The page table. A deleted page is only marked Removed; the marked slots are dropped in one
  // pass (Compact) before anything renumbers slots, so that deleting thousands of pages one by one
  // stays linear. Slots equal positions whenever Removals is 0; while it is not, Live maps between
  // them. Names finds slots by name; both are made anew in SlotsRenumbered, and DeletePage,
  // DeletePageAt and AppendPage keep them up to date.
  std::vector<TPage> Pages;
  int Removals = 0;
  TLiveSlots Live;
  TPageNameIndex Names;
};

// The accessors that loops over the pages call for every page.

inline int TSti::PageCount() const {
  return static_cast<int>(Pages.size()) - Removals;
}

inline size_t TSti::SlotOf(int Position) const {
  assert(Position >= 0 && Position < PageCount());
  const size_t At = static_cast<size_t>(Position);
  return Removals == 0 ? At : Live.SlotAt(At);
}

inline const TStiRecord& TSti::Record(int Index) const {
  return Pages[SlotOf(Index)].Record;
}

inline TStiRecord& TSti::Record(int Index) {
  return Pages[SlotOf(Index)].Record;
}
