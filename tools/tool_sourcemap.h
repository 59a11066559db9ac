// The position map of a preprocessor run as a source map of revision 3: the
// JSON that browsers and JavaScript tooling read ("version", "file",
// "sources", "names", "mappings" with Base64 VLQ segments).
//
// A consumer gives a position inside a segment the segment's own source
// position (it does not interpolate), so a segment per piece of the map
// alone would send every token of an expansion's line to where the piece
// begins. The map therefore holds a segment at the first character of
// every token of the output and wherever a piece of the column map begins.
// A token is a run of characters that are neither blanks (space, tab, form
// feed, vertical tab), line ends nor ASCII punctuation; each ASCII
// punctuation character is a token of its own.
//
// Columns, generated and original, count UTF-16 code units, as the
// format's consumers index their strings: a character beyond U+FFFF counts
// two. Lines are the preprocessor's (a line feed, a carriage return, or
// both together end one). The generated side is seen as the output is
// written (ToolSourceMapTee); the original side needs to know where each
// source's characters beyond U+FFFF stand, so every source named in the
// map is read again, through the preprocessor's own stream source, after
// the run (a source that cannot be read again is taken to have none).
#ifndef VTR_TOOLS_TOOL_SOURCEMAP_H
#define VTR_TOOLS_TOOL_SOURCEMAP_H

#include "tool_common.h"

#include "lib/stream/lib_stream_prepro.h"
#include "util/util_stream.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// A stream that passes everything on to another and watches the output
// bytes written after Start: it decodes them in the destination's encoding
// and notes the places (line and column in code points, as the destination
// counts them) where a token begins, with their UTF-16 columns, and the
// places of characters beyond U+FFFF. Without windows of its own, so that
// every byte passes it.
class ToolSourceMapTee final : public vtr_CUtilStream {
 public:
  // A place in the output: line and column in code points from 1, and the
  // UTF-16 column from 0.
  struct Place {
    int32_t Line;
    int32_t Col;
    int32_t Col16;
  };

  ToolSourceMapTee(vtr_CUtilStream* inner, int32_t encoding);
  ~ToolSourceMapTee() override;
  // From here on the bytes written are output (the encoding's head lies
  // before).
  void Start() { Watching = true; }

  const std::vector<Place>& GetTokenStarts() const { return TokenStarts; }
  // The UTF-16 column (from 0) of output line, column col in code points.
  int32_t Col16Of(int32_t line, int32_t col) const;

  vtr_CUtilStr GetName() override { return Inner->GetName(); }
  bool IsValid() override { return Inner->IsValid(); }
  void Close() override { Inner->Close(); }
  void Read(int count, unsigned char* dest) override { Inner->Read(count, dest); }
  void Write(int count, const unsigned char* src) override;
  int ReadPartial(int count, unsigned char* dest) override { return Inner->ReadPartial(count, dest); }
  int WritePartial(int count, const unsigned char* src) override;
  int64_t GetPos() override { return Inner->GetPos(); }
  void SetPos(int64_t pos) override { Inner->SetPos(pos); }
  int64_t GetSize() override { return Inner->GetSize(); }
  void Truncate() override { Inner->Truncate(); }
  int64_t GetRest() override { return Inner->GetRest(); }
  bool IsEnd() override { return Inner->IsEnd(); }
  void Flush() override { Inner->Flush(); }
  void ErrorInvalid() override { Inner->ErrorInvalid(); }
  void ErrorEndOfStream() override { Inner->ErrorEndOfStream(); }
  void ErrorSetPosOutOfRange() override { Inner->ErrorSetPosOutOfRange(); }
  void ErrorTruncate() override { Inner->ErrorTruncate(); }

 private:
  void Take(const unsigned char* bytes, int count);
  void TakeChar(int32_t c);

  vtr_CUtilStream* Inner;  // counted reference
  const bool Utf16;
  const bool BigEndian;
  bool Watching = false;
  // The character being decoded: its code point so far and the bytes (or,
  // in UTF-16, the units) it still needs.
  int32_t Pending = 0;
  int Needed = 0;
  unsigned char Unit[2] = {0, 0};
  int UnitFill = 0;
  vtr_CUtilTextStreamPos At;
  int32_t Col16 = 0;
  bool InToken = false;
  std::vector<Place> TokenStarts;
  // The code-point columns of the characters beyond U+FFFF, by line.
  std::map<int32_t, std::vector<int32_t>> Wide;
};

// Writes the source map of dest's output, whose bytes tee watched, to out:
// "file" is fileName, the sources are named as the map names them (prefix
// map applied). texts holds, by the name positions carry, the bytes of the
// sources that cannot be opened again by that name (standard input).
// Returns false when the map is not exact (a line or a column past the last
// a number holds), and writes nothing then.
bool ToolWriteSourceMap(const vtr_CLibStreamPreproDest& dest, const ToolSourceMapTee& tee, const std::string& fileName,
                        const ToolPrefixMap& prefixMap, const std::map<std::string, std::string>& texts,
                        ToolOutput& out);

#endif
