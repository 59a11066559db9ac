// Parsed bodies: a macro's body read once by the loop's own scanners into
// pieces, which later uses walk instead of reading the text again.
//
// A record is never changed once it is in a table, so what the scanners
// (Scan over a text source of the body) make of its body under one syntax
// is the same at every use: where its tokens stand and which parameter of
// the macro each names, which characters the character step copies, where
// the comments are (each one blank), and the argument list that follows
// each token, should the token name a macro at the use, with where the
// text goes on after it. Pieces say that and nothing else; what a use does
// with them is decided at the use, as the loop decides it:
// - text is written (in active text);
// - a token is looked up when it is met: the use's own value for the
//   parameter it names, unless empty, else the frames further out
//   (vtr_CLibStreamPreproFrames::Find), else the table as it stands then
//   (vtr_CLibStreamPreproAccel::LookUp). A value goes to Exec::Param, a macro
//   to Exec::Macro with the argument list read before, a token that names
//   nothing is written;
// - what pieces cannot say hands the rest of the body to the loop, over a
//   text source of the body moved to where the pieces stop: a line end
//   (after which a directive may run), a macro whose argument list raised a
//   report when it was read before, or whose list ends where the pieces
//   cannot go on (inside what they read as a comment).
// A walk is one level of the loop, as the loop over the body would be, so
// the depth, the bound, the abandoning of a chain and the blanks around the
// body (Exec::Body) stay as they are. Nothing a use wrote is kept: values,
// frames and the table are asked anew at every use.
//
// Internal: not installed.
#ifndef VTR_LIB_STREAM_PREPRO_BODY_H
#define VTR_LIB_STREAM_PREPRO_BODY_H

#include "lib/stream/lib_stream_prepro.h"

#include <cstdint>

class vtr_CLibStreamPreproRun;

class vtr_CLibStreamPreproBody : public vtr_CUtilPtrBase {
 public:
  // The comment sequences, all of the syntax a body's reading depends on:
  // no directive can run before the first line end, where the pieces stop,
  // and the glue only joins directive lines.
  struct Syntax {
    int32_t Chars[6];
    static Syntax Of(const vtr_CLibStreamPreproCfg& cfg) noexcept {
      return Syntax{{cfg.CommentLineBeg1, cfg.CommentLineBeg2, cfg.CommentBlockBeg1, cfg.CommentBlockBeg2,
                     cfg.CommentBlockEnd1, cfg.CommentBlockEnd2}};
    }
    bool operator==(const Syntax& other) const noexcept {
      for (int i = 0; i < 6; ++i)
        if (Chars[i] != other.Chars[i]) return false;
      return true;
    }
  };

  // The body of macro, between the two blanks of a use whose bindings are
  // lent to frame (an accelerated run's Exec::Macro): walked where the run
  // has read it, else run by Exec::Text.
  static void Expand(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                     const vtr_CUtilTextStreamPos& pos, vtr_CLibStreamPreproMacro& macro);

  // The bodies read in one run, by record. It holds a reference to every
  // record it knows, so that no other record is born at its address while
  // it lasts, and one to every body. A record's body is read at its second
  // use in the run (many macros are used once, and a reading costs more
  // than a loop over the body), and read again when the syntax differs from
  // the one it was read under. Bounded: past BytesMax of pieces, bytes and
  // values, or RecordsMax records, the loop reads what is not read yet.
  class Cache {
   public:
    VTR_SYS_HEAP_OPERATORS
    static constexpr int64_t BytesMax = int64_t(32) << 20;
    static constexpr uint32_t RecordsMax = 1u << 20;

    Cache() noexcept = default;
    ~Cache();
    Cache(const Cache&) = delete;
    Cache& operator=(const Cache&) = delete;

    // The body of macro read under cfg's syntax, or null (its first use, or
    // past the bound); valid while the cache lasts or a reference is held.
    vtr_CLibStreamPreproBody* Find(vtr_CLibStreamPreproMacro& macro, const vtr_CLibStreamPreproCfg& cfg);

   private:
    struct Entry {
      vtr_CLibStreamPreproMacro* Macro;  // a reference held; null: free
      vtr_CLibStreamPreproBody* Body;    // a reference held; null: not read
    };
    // Addresses of records, which the heap aligns: the bits above the
    // alignment hash well enough.
    static uint32_t HashOf(const vtr_CLibStreamPreproMacro* macro) noexcept {
      return uint32_t((reinterpret_cast<uintptr_t>(macro) >> 4) * 2654435761u);
    }
    void Grow();

    Entry* Slots = nullptr;  // from the array hook; Mask + 1 of them
    uint32_t Mask = 0;
    uint32_t Count = 0;
    int64_t BytesKept = 0;
  };

  // Reads macro's body under cfg's syntax.
  vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproMacro& macro, const vtr_CLibStreamPreproCfg& cfg);
  ~vtr_CLibStreamPreproBody() override;
  vtr_CLibStreamPreproBody(const vtr_CLibStreamPreproBody&) = delete;
  vtr_CLibStreamPreproBody& operator=(const vtr_CLibStreamPreproBody&) = delete;

  // The syntax the body was read under.
  const Syntax& GetSyntax() const noexcept { return Key; }
  // The bytes the body keeps beside the record's, about.
  int64_t GetSize() const noexcept;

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
    // A token: where in the body it begins; a loop piece: where the loop
    // takes over (the body's length: nowhere).
    int32_t From;
  };

  // Writes the pieces for a use as the loop over the body would, in one
  // level of the loop; returns where in the body the loop must go on, or
  // -1 when nothing is left or the chain is being abandoned.
  int WalkPieces(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
                 const vtr_CUtilTextStreamPos& pos) const;
  void Walk(vtr_CLibStreamPreproRun& run, vtr_CLibStreamPreproExpand& frame, bool active,
            const vtr_CUtilTextStreamPos& pos) const;
  void Read(const vtr_CLibStreamPreproMacro& macro, const vtr_CLibStreamPreproCfg& cfg);

  const Syntax Key;
  const vtr_CUtilStr Text;  // the body, shared with the record
  vtr_CUtilStr Bytes;       // the pieces' bytes: text (a comment as one blank) and tokens
  vtr_CUtilArray<Piece> Pieces;
  vtr_CUtilArray<vtr_CUtilStr> Values;  // of the argument lists
};

#endif
