// Parsed bodies: a macro's body read once by the loop's own scanners into
// pieces, which later uses walk instead of reading the text again.
//
// A record is never changed once it is in a table, so what the scanners
// (Scan over a text source of the body) make of its body under one syntax
// is the same at every use: where its tokens stand and which parameter of
// the macro each names, which characters the character step copies, where
// the comments are (each one blank), and the argument list that follows
// each token, should the token name a macro at the use, with where the
// text goes on after it. The values of those lists are texts of the body
// too, read the same way. Pieces say that and nothing else; what a use does
// with them is decided at the use, as the loop decides it:
// - text is written (in active text);
// - a token is looked up when it is met: the use's own value for the
//   parameter it names, unless empty, else the frames further out
//   (vtr_CLibStreamPreproFrames::Find), else the table as it stands then
//   (vtr_CLibStreamPreproLookUp::LookUp). A value goes to Exec::Param, a macro
//   to Exec::Macro with the argument list read before, a token that names
//   nothing is written;
// - what pieces cannot say hands the rest of the text to the loop, over a
//   text source moved to where the pieces stop: a line end (after which a
//   directive may run), a macro whose argument list raised a report when it
//   was read before, or whose list ends where the pieces cannot go on
//   (inside what they read as a comment).
// A walk is one level of the loop, as the loop over the text would be, so
// the depth, the bound, the abandoning of a chain and the blanks around the
// text (Exec::Body, Exec::Param) stay as they are. Nothing a use wrote is
// kept: values, frames and the table are asked anew at every use.
//
// The reading is kept beside the record (vtr_CLibStreamPreproMacro), made at
// a later use by accelerated runs (vtr_CLibStreamPreproAccel::ReadAtUse),
// under the syntax of that run: a run under another syntax reads it again.
// A body longer than BodyBytesMax is left to the loop.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_BODY_H
#define VTR_LIB_STREAM_PREPRO_BODY_H

#include "lib/stream/lib_stream_prepro.h"
#include "lib/stream/lib_stream_prepro_accel.h"

#include <cstdint>

class vtr_CLibStreamPreproRun;
class vtr_CLibStreamPreproBody;

// An argument list of a body that a walk has handed to Exec::Macro, while
// the use runs: its values are the body's, and a text expanded meanwhile
// is found among them by its address (ExpandValue). The walk keeps it on
// its stack, the run the innermost (vtr_CLibStreamPreproAccel::LentLists).
// It also says which names the walk's frame and the frames it is nested
// in bind (frameNames: the walk's sum of names, see WalkPieces): the
// frames of a walk are alive and unchanged while it has handed a list on,
// so that a walk nested in that frame takes the sum rather than going over
// the frames again.
class vtr_CLibStreamPreproBodyLent {
 public:
  vtr_CLibStreamPreproBodyLent(vtr_CLibStreamPreproRun& run, const vtr_CLibStreamPreproBody& body, const vtr_CUtilStr* values,
       int count, const vtr_CLibStreamPreproExpand& frame, uint64_t frameNames) noexcept;
  ~vtr_CLibStreamPreproBodyLent();
  vtr_CLibStreamPreproBodyLent(const vtr_CLibStreamPreproBodyLent&) = delete;
  vtr_CLibStreamPreproBodyLent& operator=(const vtr_CLibStreamPreproBodyLent&) = delete;

 private:
  friend class vtr_CLibStreamPreproBody;
  vtr_CLibStreamPreproRun& Run;
  const vtr_CLibStreamPreproBody& Body;
  const vtr_CUtilStr* const Values;
  const int Count;
  const vtr_CLibStreamPreproBodyLent* const Outer;
  const vtr_CLibStreamPreproExpand* const Frame;
  const uint64_t FrameNames;
};

class vtr_CLibStreamPreproBody : public vtr_CUtilPtrBase {
 public:
  // The comment sequences, all of the syntax a reading depends on: no
  // directive can run before the first line end, where the pieces stop,
  // and the glue only joins directive lines.
  struct Syntax {
    int32_t Chars[6];
    static Syntax Of(const vtr_CLibStreamPreproCfg& cfg) noexcept {
      return Syntax{{cfg.CommentBlockBeg1, cfg.CommentBlockBeg2, cfg.CommentBlockEnd1, cfg.CommentBlockEnd2,
                     cfg.CommentLineBeg1, cfg.CommentLineBeg2}};
    }
    // Whether cfg has this syntax: asked at every use.
    bool Holds(const vtr_CLibStreamPreproCfg& cfg) const noexcept {
      return ((Chars[0] ^ cfg.CommentBlockBeg1) | (Chars[1] ^ cfg.CommentBlockBeg2) | (Chars[2] ^ cfg.CommentBlockEnd1) |
              (Chars[3] ^ cfg.CommentBlockEnd2) | (Chars[4] ^ cfg.CommentLineBeg1) | (Chars[5] ^ cfg.CommentLineBeg2)) == 0;
    }
  };

  // The longest body read. A reading takes up to a piece (32 bytes) per
  // byte of the body and of its lists' values, and a step of the same size
  // per byte while it is made: a body longer than real ones (a few hundred
  // bytes) is left to the loop, so that no record costs more than a few
  // MiB beside it.
  static constexpr int BodyBytesMax = 64 << 10;

  // An argument list of a body that a walk has handed to Exec::Macro, while
  // the use runs (vtr_CLibStreamPreproBodyLent).
  using Lent = vtr_CLibStreamPreproBodyLent;

  // The body of macro, between the two blanks of a use whose bindings are
  // lent to frame (an accelerated run's Exec::Macro): walked where it has
  // been read under the run's syntax, else run by Exec::Text.
  static void Expand(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                     const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro& macro);
  // A text expanded in frame (Exec::Text): walked, and true, when it is a
  // value of an argument list that a walk in progress has lent (its reading
  // is part of its body's); false, and nothing done, for any other text.
  static bool ExpandValue(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                          const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text);

  ~vtr_CLibStreamPreproBody() override;
  vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproBody&) = delete;
  vtr_CLibStreamPreproBody& operator=(const vtr_CLibStreamPreproBody&) = delete;

 private:
  enum : int32_t { PieceText, PieceToken, PieceLoop };
  // ListCount of a token whose argument list was not read before.
  static constexpr int32_t ListNotRead = -1;
  struct Piece {
    int32_t Kind;
    int32_t Begin;   // of its bytes in Bytes
    int32_t Length;  // in bytes
    // Text: its code points; token: the index of the parameter it names
    // (LentIndexOf), or -1.
    int32_t Count;
    // A token only: its argument list (ListCount values from ListFirst on,
    // or ListNotRead), and the piece the text goes on at after it.
    int32_t ListFirst;
    int32_t ListCount;
    int32_t Resume;
    // A token: where in its text it begins; a loop piece: where the loop
    // takes over (the text's length: nowhere).
    int32_t From;
    // A token only: its name's hash in the table and its bit in the index's
    // filter, so that a lookup at a use hashes nothing (macro: 208 -> 194 M
    // instructions a MiB).
    uint32_t Hash;
    uint32_t Bit;
  };

  // What a reading needs besides the body itself (vtr_CLibStreamPreproBodyScratch).
  friend class vtr_CLibStreamPreproBodyScratch;
  using Scratch = vtr_CLibStreamPreproBodyScratch;

 private:
  // Reads macro's body under cfg's syntax, and the values of its argument
  // lists, with the storage of scratch.
  vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproMacro& macro, const vtr_CLibStreamPreproCfg& cfg,
                           Scratch& scratch);
  // Appends the pieces of text, whose tokens may name the count parameters
  // at names, then those of the values of its argument lists; returns its
  // first piece. The bytes go to bytes, which become Bytes once all is
  // read; at most budget of them are spent on values.
  int ReadText(const vtr_CUtilStr& text, const vtr_CUtilStr* names, int count, const vtr_CLibStreamPreproCfg& cfg,
               vtr_CUtilStrBuf& bytes, Scratch& scratch, int64_t& budget);
  // The text from piece first on, for a use in frame, as the loop over text
  // would run it, in one level of the loop; the loop takes over where the
  // pieces end.
  void Walk(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
            const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& text, int first) const;
  // The macro named by token, whose bytes are at name, in the run's table
  // as it stands, or null.
  static vtr_CLibStreamPreproMacro* LookUp(vtr_CLibStreamPreproRun& run, const char* name, const Piece& token);
  // The walk itself; returns where in the text the loop must go on, or -1
  // when nothing is left or the chain is being abandoned.
  int WalkPieces(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                 const vtr_CUtilTextStreamPos& pos, int first) const;

  const Syntax Key;
  const vtr_CUtilStr Text;  // the body, shared with the record
  vtr_CUtilStr Bytes;       // the pieces' bytes: text (a comment as one blank) and tokens
  vtr_CUtilArray<Piece> Pieces;
  vtr_CUtilArray<vtr_CUtilStr> Values;  // of the argument lists
  vtr_CUtilArray<int32_t> ValueFirst;   // the first piece of each value's reading; -1: not read
};

// What a reading needs besides the body itself, kept by a run from one
// reading to the next (vtr_CLibStreamPreproAccel::BodyScratch, made at the
// run's first reading), so that its storage is had once.
class vtr_CLibStreamPreproBodyScratch final : public vtr_CLibStreamPreproAccelPart {
 public:
  VTR_SYS_HEAP_OPERATORS
  using Piece = vtr_CLibStreamPreproBody::Piece;
  vtr_CUtilArray<Piece> Steps;
  vtr_CUtilStrBuf Token;
  vtr_CUtilStrBuf List;
  vtr_CUtilArray<vtr_CUtilStr> ListValues;
  vtr_CUtilArray<int32_t> StepAt;
  vtr_CUtilArray<int32_t> PieceOf;
};

#endif
