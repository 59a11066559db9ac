// The text preprocessor for resource texts.
//
// A client sets up a configuration (the syntax characters), a source, a
// macro table and a destination over an output stream, then calls
// vtr_CLibStreamPrepro::ExecSrc with the source or ExecRes with a resource
// name. The preprocessor removes comments, obeys the directives "include",
// "define", "undef", "ifdef", "ifndef", "else" and "endif", expands macros
// with parameters, reports faults through a message handler (or throws them
// as vtr_CUtilMsg when there is none) and writes code points to the
// destination, which keeps a map from every output line back to its source.
#ifndef VTR_LIB_STREAM_PREPRO_H
#define VTR_LIB_STREAM_PREPRO_H

#include "comp/comp_resmgr.h"
#include "lib/stream/lib_stream_export.h"
#include "lib/stream/lib_stream_prepro_posmap.h"
#include "util/util_array.h"
#include "util/util_hashtable.h"
#include "util/util_msg.h"
#include "util/util_notif.h"
#include "util/util_ptrbase.h"
#include "util/util_shortcopy.h"
#include "util/util_str.h"
#include "util/util_strbuf.h"
#include "util/util_stream.h"
#include "util/util_textstreampos.h"
#include "util/util_tree.h"
#include "util/util_unicode.h"

#include <cassert>
#include <cstdint>
#include <cstring>

// ============================================================================
// Configuration
// ============================================================================

class vtr_CLibStreamPreproObserver;  // lib_stream_prepro_observer.h

// The syntax characters, as code points; 0 switches a feature off. There are
// no built-in defaults: a default-constructed record switches everything
// off. The preprocessor never changes the record.
//
// After the eight syntax characters, in this order, two switches for texts
// written for conventional preprocessors, both off by default (the
// language as it is), and the observer of the runs made with the record.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproCfg {
 public:
  vtr_CLibStreamPreproCfg() noexcept
      : DirectiveChar(0), GlueChar(0), CommentBlockBeg1(0), CommentBlockBeg2(0), CommentBlockEnd1(0),
        CommentBlockEnd2(0), CommentLineBeg1(0), CommentLineBeg2(0) {}

  int32_t DirectiveChar;     // introduces a directive line
  int32_t GlueChar;          // before a line end: joins the next line to a directive line
  int32_t CommentBlockBeg1;  // opens a block comment (0: no block comments)
  int32_t CommentBlockBeg2;  // second character of the opening, 0 = one character
  int32_t CommentBlockEnd1;  // closes a block comment (0: a block comment runs to the end)
  int32_t CommentBlockEnd2;  // second character of the closing, 0 = one character
  int32_t CommentLineBeg1;   // opens a comment that runs to the line end (0: none)
  int32_t CommentLineBeg2;   // second character of the opening, 0 = one character

  // Off: a source's first line is no line start, so a directive there is
  // text. On: every source begins at a line start, so that its first line
  // may be a directive line as any other. A source is a text run from
  // outside (ExecSrc, ExecRes) and every resource an "include" reads; a
  // macro's body and a parameter's value are none (they begin off, as
  // always).
  bool DirectiveOnFirstLine = false;
  // Off: the directive's name follows the directive character at once
  // ("# define" is the empty directive, reported, then text). On: what may
  // stand between a directive's name and its arguments (blanks, comments,
  // continued lines) may stand between the character and the name too. A
  // directive character followed by nothing else on its line is still the
  // empty directive, reported where its line ends.
  bool BlanksAfterDirectiveChar = false;

  // The observer told of what runs made with this record do (inclusions,
  // definitions, expansions, skipped branches; lib_stream_prepro_observer.h),
  // or null (the default): nothing is told. Not owned: it must outlive
  // every run made with the record, and a copy of the record shares it.
  void SetObserver(vtr_CLibStreamPreproObserver* observer) noexcept { Observer = observer; }
  vtr_CLibStreamPreproObserver* GetObserver() const noexcept { return Observer; }

 private:
  vtr_CLibStreamPreproObserver* Observer = nullptr;
};

// ============================================================================
// Sources
// ============================================================================

// A character source: always holds the current and the next code point.
// Next advances by one; at the end both are 0 and stay 0, and Next does
// nothing more. A new source is primed: its current character is the first
// of the input. Sources are counted; a new source and a copy start at 0.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproSrc : public vtr_CUtilPtrBase {
 public:
  vtr_CLibStreamPreproSrc() noexcept = default;
  vtr_CLibStreamPreproSrc(const vtr_CLibStreamPreproSrc& other) noexcept : vtr_CUtilPtrBase(other) {}
  vtr_CLibStreamPreproSrc& operator=(const vtr_CLibStreamPreproSrc&) noexcept { return *this; }
  ~vtr_CLibStreamPreproSrc() override;

  // Advances by exactly one character (nothing at the end).
  virtual void Next() = 0;
  // The current code point, 0 at the end.
  virtual int32_t GetCurChar() = 0;
  // The code point after the current one, 0 when there is none.
  virtual int32_t GetNextChar() = 0;
  // The position the current character is attributed to.
  virtual vtr_CUtilTextStreamPos GetCurPos() = 0;
};

// A source over a text. Every character reports the position given at
// construction: macro bodies and parameter values are attributed to the
// place of their use.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproSrcStr : public vtr_CLibStreamPreproSrc {
 public:
  // Shares text and primes the source with its first two code points.
  vtr_CLibStreamPreproSrcStr(const vtr_CUtilStr& text, const vtr_CUtilTextStreamPos& pos);
  vtr_CLibStreamPreproSrcStr(const vtr_CLibStreamPreproSrcStr& other);
  vtr_CLibStreamPreproSrcStr& operator=(const vtr_CLibStreamPreproSrcStr& other);
  ~vtr_CLibStreamPreproSrcStr() override;

  void Next() override;
  int32_t GetCurChar() override;
  int32_t GetNextChar() override;
  vtr_CUtilTextStreamPos GetCurPos() override;

  // The same four operations without a virtual call, for the preprocessor's
  // own loop once it knows the exact class. The position is the source's own
  // field: it stays valid as long as the source does (a text source never
  // moves it).
  // These and the bulk reading below are the preprocessor's own, defined
  // inline in its internal lib_stream_prepro_source.h.
  inline void NextInline();
  inline int32_t GetCurCharInline() const noexcept;
  inline int32_t GetNextCharInline() const noexcept;
  inline const vtr_CUtilTextStreamPos& GetCurPosRef() const noexcept;
  // Bulk reading, for the preprocessor's scanners (lib_stream_prepro_access.h).
  // PeekAsciiRunInline offers the ASCII bytes after the next character, in
  // order, to inClass (a function of an unsigned char below 0x80 that must
  // refuse 0, 10 and 13), up to the first it refuses; it sets run to them
  // and returns their count, consuming nothing. SkipAsciiRunInline(count),
  // with count at most what the last peek gave, advances as count + 2 calls
  // of Next would: over the current and the next character and the first
  // count bytes of the run. An ASCII code point is always the one byte it
  // was decoded from, so the bytes say exactly what Next would deliver.
  template <class Pred>
  int PeekAsciiRunInline(Pred inClass, const unsigned char*& run) const;
  // The bytes after the next character, all of them, for a caller that
  // judges them itself before it skips some (only ASCII bytes other than 0
  // and the line ends may be skipped).
  // The run then begins right after the next character, also when it is
  // empty (at the end of the text: a negative index).
  inline int PeekBytesInline(const unsigned char*& run) const noexcept;
  inline void SkipAsciiRunInline(int count);
  // The same over a peeked run of bytes that holds chars code points, each
  // ASCII other than 0 and the line ends, or well-formed UTF-8 (so that
  // Next would deliver exactly them); the position does not move either way.
  inline void SkipTextRunInline(int bytes, int /*chars*/);
  // The bytes of the current character, the next one and a peeked run of
  // count bytes, contiguous in the text: valid when the current and the next
  // character are both ASCII (each then came from the one byte before run).
  inline const char* GetCurNextRunInline(const unsigned char* run) const noexcept;

 private:
  vtr_CUtilStr Text;
  int32_t Idx;  // where the next code point still to be decoded begins
  int32_t CurChar;
  int32_t NextChar;
  vtr_CUtilTextStreamPos CurPos;
};

// A source over a byte stream, decoded by vtr_CUtilUnicodeStream (by
// default UTF-8, or UTF-16 after a byte order mark). Byte order marks are
// skipped wherever they stand and never counted in positions. Positions
// start a text named after the stream. The source holds a counted reference
// on the stream (which may be null: an empty source) and never closes it.
//
// Input that is not valid in the encoding becomes U+FFFD, character by
// character, as the decoder gives it; the source counts those characters
// and keeps the position of the first, and the preprocessor warns of them
// once the source is read (a report at level 1, to a handler only).
class VTR_LIB_STREAM_API vtr_CLibStreamPreproSrcStream : public vtr_CLibStreamPreproSrc {
 public:
  // Reads stream as vtr_CUtilUnicodeStream::ReadAuto does: UTF-8, or what
  // a byte order mark names.
  explicit vtr_CLibStreamPreproSrcStream(vtr_CUtilStream* stream);
  // Reads stream in encoding, a read state of vtr_CUtilUnicodeStream to
  // start from: ReadAuto (the one above), ReadAutoLatin1 or
  // ReadAutoWindows1252 (a byte order mark still names UTF-8 or UTF-16; a
  // text without one is ISO-8859-1 or Windows-1252), or a fixed encoding
  // (ReadUtf8, ReadUtf16Le, ReadUtf16Be, ReadLatin1, ReadWindows1252: the
  // bytes of a mark are then read as any others). Resources that a run
  // started with this source includes are read in the same encoding.
  vtr_CLibStreamPreproSrcStream(vtr_CUtilStream* stream, int32_t encoding);
  vtr_CLibStreamPreproSrcStream(const vtr_CLibStreamPreproSrcStream& other);
  vtr_CLibStreamPreproSrcStream& operator=(const vtr_CLibStreamPreproSrcStream& other);
  ~vtr_CLibStreamPreproSrcStream() override;

  void Next() override;
  int32_t GetCurChar() override;
  int32_t GetNextChar() override;
  vtr_CUtilTextStreamPos GetCurPos() override;

  // The same four operations without a virtual call (see the text source;
  // defined in lib_stream_prepro_source.h as well).
  // The position reference follows the source: it names the new current
  // character after every Next.
  inline void NextInline();
  inline int32_t GetCurCharInline() const noexcept;
  inline int32_t GetNextCharInline() const noexcept;
  inline const vtr_CUtilTextStreamPos& GetCurPosRef() const noexcept;
  // Bulk reading, as for the text source: the peek offers the bytes of the
  // stream's get window, which in a settled UTF-8 state are exactly the
  // characters still to be read (and their ASCII bytes in a settled
  // single-byte state, which PeekAsciiRunInline offers too); a run
  // therefore ends at the window's edge as well, and the peek gives
  // nothing in any other state. Skipping moves
  // the positions over the run by columns (its bytes are no line ends) and
  // decodes the two characters after it as Next does, refilling the window
  // when the run ended at its edge.
  template <class Pred>
  int PeekAsciiRunInline(Pred inClass, const unsigned char*& run) const;
  inline int PeekBytesInline(const unsigned char*& run) const noexcept;
  inline void SkipAsciiRunInline(int count);
  // The same over a peeked run of bytes that holds chars code points: ASCII
  // other than 0 and the line ends, and well-formed UTF-8 other than
  // U+FEFF, which in a settled UTF-8 state the decoder gives one for one
  // and HandleUnicodeChar moves a column each.
  inline void SkipTextRunInline(int bytes, int chars);
  // Where the next character and the first byte of a peeked run stand.
  inline const vtr_CUtilTextStreamPos& GetNextPosRef() const noexcept;
  inline const vtr_CUtilTextStreamPos& GetReadPosRef() const noexcept;

  // The encoding the source was made to read in (the constructor's
  // argument), and the name of the one it reads in now (a byte order mark
  // may have chosen it: vtr_CUtilUnicodeStream::NameOf).
  int32_t GetEncodingChoice() const noexcept { return EncodingChoice; }
  const char* GetEncodingName() const noexcept;
  // How many characters so far were not valid in the encoding (each read
  // as U+FFFD), and where the first of them stands (a default position
  // while there is none).
  int32_t GetFaultCount() const noexcept { return FaultCount; }
  const vtr_CUtilTextStreamPos& GetFirstFaultPos() const noexcept { return FirstFaultPos; }

 private:
  // Reads the character after the current one into NextChar, skipping byte
  // order marks, and moves ReadPos over it (the second half of Next).
  inline void ReadNextInline();
  // The same through the decoder, for every state.
  void ReadNext();
  // PeekBytesInline in every state but a settled UTF-8 one: in a settled
  // single-byte state the ASCII bytes that begin the window, else nothing.
  // Out of line, so that the UTF-8 path stays as it was.
  int PeekAsciiBytes(const unsigned char*& run) const noexcept;

  vtr_CUtilStream* Stream;  // counted reference, may be null
  int32_t Encoding;         // decoder state, owned by vtr_CUtilUnicodeStream
  int32_t CurChar;
  int32_t NextChar;
  vtr_CUtilTextStreamPos CurPos;
  vtr_CUtilTextStreamPos NextPos;
  vtr_CUtilTextStreamPos ReadPos;  // where the character after the next one begins
  int32_t EncodingChoice;
  int32_t FaultCount;  // saturates at INT32_MAX
  vtr_CUtilTextStreamPos FirstFaultPos;
};

// A source name and a line within it.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproLoc {
 public:
  vtr_CLibStreamPreproLoc() noexcept : Line(0) {}

  vtr_CUtilStr Name;
  int32_t Line;
};

// ============================================================================
// Macro table
// ============================================================================

// An ordered map from a text key to a shared value, over the balanced tree:
// the map of the bindings of an expansion frame, and of whoever else needs
// names in order. Keys are unique and ascend by vtr_CUtilStr::Compare;
// lookups, insertions and removals are logarithmic. Nodes come from the
// system layer's hooks. Copies share keys and values (the values' counts
// are raised).
template <class V>
class vtr_CLibStreamPreproNameMap {
 public:
  vtr_CLibStreamPreproNameMap() noexcept = default;
  vtr_CLibStreamPreproNameMap(const vtr_CLibStreamPreproNameMap& other);
  vtr_CLibStreamPreproNameMap& operator=(const vtr_CLibStreamPreproNameMap& other);
  // An empty map, as every expansion frame of an accelerated run is, goes
  // without a call.
  ~vtr_CLibStreamPreproNameMap() {
    if (Tree.GetRoot() != nullptr) Clear();
  }

  // The value stored under key, or null.
  const V* Search(vtr_CUtilCoStr key) const noexcept;
  // The same for length bytes at chars. On a hit, key (when not null) is
  // set to the map's own key, which lives as long as its entry, so that a
  // caller can share the name rather than copy it.
  const V* Search(const char* chars, int length, const vtr_CUtilStr** key = nullptr) const noexcept;
  bool Contains(vtr_CUtilCoStr key) const noexcept { return Search(key) != nullptr; }
  // Inserts or replaces; true when an existing value was replaced (the new
  // value is taken before the old one is released).
  bool Set(const vtr_CUtilStr& key, const V& value);
  // Removes key; false when it was not there.
  bool Remove(vtr_CUtilCoStr key) noexcept;
  // Releases every entry, from the first on.
  void Clear() noexcept;
  int GetCount() const noexcept { return Tree.GetCount(); }
  // Calls fn(key, value) for every entry, in key order. Keys and values
  // stay where they are until their entry is removed.
  template <class Fn>
  void ForEach(Fn&& fn) const {
    for (vtr_CUtilTreeBaseNode* node = Tree.GetFirst(); node != nullptr; node = vtr_CUtilTreeBase::GetNext(node)) {
      const Node* n = static_cast<const Node*>(node);
      fn(n->Key, n->Value);
    }
  }

 private:
  struct Node : vtr_CUtilTreeBaseNode {
    VTR_SYS_HEAP_OPERATORS
    Node(const vtr_CUtilStr& key, const V& value) : Key(key), Value(value) {}
    vtr_CUtilStr Key;
    V Value;
  };

  // The first node whose key is not less than the length bytes at chars,
  // or null.
  Node* LowerBound(const char* chars, int length) const noexcept;
  void CopyFrom(const vtr_CLibStreamPreproNameMap& other);

  vtr_CUtilTreeBase Tree;
};

// The operations' bodies are the library's (lib_stream_prepro_namemap.h,
// internal); it exports them for the maps it uses itself, the bindings of
// an expansion frame among them (vtr_CLibStreamPreproExpand::ParamMap).
extern template class VTR_LIB_STREAM_API vtr_CLibStreamPreproNameMap<vtr_CUtilStr>;

// The key to the library's own access to the insides of its declared
// classes (what accelerated runs keep with a record, a table's index, a
// frame's lent bindings). It is defined only in the library's internal
// lib_stream_prepro_internal.h, which also defines the operations that take
// it: code without that header can neither make a key nor call them.
class vtr_CLibStreamPreproInternal;

// A macro: where it was defined, its parameter names and its body. Shared
// and never changed once entered in a table; redefinition enters a new one.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproMacro : public vtr_CUtilPtrBase {
 public:
  vtr_CLibStreamPreproMacro() noexcept = default;
  vtr_CLibStreamPreproMacro(const vtr_CLibStreamPreproMacro& other);
  vtr_CLibStreamPreproMacro& operator=(const vtr_CLibStreamPreproMacro& other);
  ~vtr_CLibStreamPreproMacro() override;

  vtr_CUtilStr Location;                     // shown in redefinition messages
  vtr_CUtilArray<vtr_CUtilStr> ParamNames;   // in declaration order
  vtr_CUtilStr Content;                      // the body, expanded at each use

  // The library's own: accelerated runs read the body once and keep the
  // reading here (lib_stream_prepro_body.h). Neither the reading nor the
  // count is copied, and an assignment drops both.
  // The reading, or null.
  inline vtr_CUtilPtrBase* GetReading(const vtr_CLibStreamPreproInternal&) const noexcept;
  // Keeps reading (not null) in place of the one before: its reference is
  // taken before the old one's is released.
  inline void SetReading(const vtr_CLibStreamPreproInternal&, vtr_CUtilPtrBase* reading) noexcept;
  // Counts one more use by an accelerated run while there is no reading
  // and gives the count so far (it stops at 2^31 - 1, or 2^32 - 1 where an
  // address takes 64 bits).
  inline uint32_t CountUse(const vtr_CLibStreamPreproInternal&) noexcept;

 private:
  // The reading (an address, which is even) or, with the low bit set, the
  // count of uses before it in the bits above; 0: neither. One word rather
  // than a pointer and a count: the record takes 56 bytes instead of 64,
  // which the heap serves from blocks of 64 bytes instead of 80 (16 of the
  // about 300 a definition cost at 10^5 and 10^6 definitions of the
  // many-macros corpus, bench/prepro_compare.sh).
  uintptr_t Kept = 0;
};

// The table of defined macros. Lives across runs; every run given the table
// sees what earlier runs defined. Copies share the macro records.
class vtr_CLibStreamPreproIndex;

class VTR_LIB_STREAM_API vtr_CLibStreamPreproState : public vtr_CUtilPtrBase {
 public:
  vtr_CLibStreamPreproState() noexcept : Index(nullptr) {}
  vtr_CLibStreamPreproState(const vtr_CLibStreamPreproState& other);
  vtr_CLibStreamPreproState& operator=(const vtr_CLibStreamPreproState& other);
  ~vtr_CLibStreamPreproState() override;

  // The macro defined under name (null counts as empty), or null. No
  // reference is taken: the record lives as long as the table's entry.
  vtr_CLibStreamPreproMacro* SearchMacro(vtr_CUtilCoStr name) const;
  // The same for the length bytes at name, which need no terminating zero
  // (a name in a token buffer). On a hit, key (when not null) is set to the
  // table's own copy of the name, so that the caller can share it rather
  // than copy it; the pointer is valid until the table next changes (an
  // entry set or removed, an assignment), the text it shows as long as the
  // caller holds a copy of it.
  vtr_CLibStreamPreproMacro* SearchMacro(const char* name, int length, const vtr_CUtilStr** key = nullptr) const;
  // Defines or redefines name. A redefinition is reported twice at level 2
  // (at location, naming the old place; at the old place, naming location)
  // with the code "lib/stream/lib_stream_prepro.define_already_defind";
  // without a handler the first message is thrown and nothing is stored.
  void Define(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location, const vtr_CUtilStr& name,
              const vtr_CUtilArray<vtr_CUtilStr>& paramNames, const vtr_CUtilStr& content);
  // Define with no parameters.
  void DefineSimple(vtr_CUtilMsgHandler* handler, const vtr_CUtilStr& location, const vtr_CUtilStr& name,
                    const vtr_CUtilStr& content);

  // Enters macro (the table takes its own reference) under name, replacing
  // any entry; true when it replaced one (the new record's reference is
  // taken before the old one's is released). Reports nothing. A null record
  // removes the entry instead (every entry holds a record).
  bool SetMacro(const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro);
  // Removes name; false, and nothing else, when it is not defined.
  bool RemoveMacro(const vtr_CUtilStr& name);
  bool HasMacro(const vtr_CUtilStr& name) const;
  // How often the table has been changed (an entry set, a removal asked,
  // an assignment): a reader that sees the same count twice knows that
  // every name finds what it found before.
  uint64_t GetChangeCount() const noexcept { return Changes; }
  // The number of macros defined, and each of them: visit(context, name,
  // macro) for every entry, in no set order (vtr_CLibStreamPreproMacroList,
  // lib_stream_prepro_observer.h, lists them in name order). The table
  // must not change while it runs.
  int GetMacroCount() const noexcept;
  void VisitMacros(void (*visit)(void* context, const vtr_CUtilStr& name, vtr_CLibStreamPreproMacro* macro),
                   void* context) const;

  // The library's own, for accelerated runs (lib_stream_prepro_index.h):
  // the lookup with the name's hash (HashOfName) taken before; that hash;
  // the index kept with the table (null until one is made; the table owns
  // it and drops it at every assignment); every entry's name, in no order.
  inline vtr_CLibStreamPreproMacro* SearchMacroHashed(const vtr_CLibStreamPreproInternal&, const char* name,
                                                      int length, uint32_t hash,
                                                      const vtr_CUtilStr** key) const noexcept;
  static inline uint32_t HashOfName(const vtr_CLibStreamPreproInternal&, const char* name, int length) noexcept;
  inline vtr_CLibStreamPreproIndex*& IndexSlot(const vtr_CLibStreamPreproInternal&) const noexcept;
  template <class Fn>
  inline void ForEachName(const vtr_CLibStreamPreproInternal&, Fn&& fn) const;
  // For the define directive, given a new record's parameter names before
  // the record is entered: each name equal to the same one of the last
  // names given here becomes a copy of that one, which shares its text.
  inline void ShareParamNames(const vtr_CLibStreamPreproInternal&, vtr_CUtilArray<vtr_CUtilStr>& names);

 private:
  // An assignment passes here: the index forgets what it held.
  void NoteChange() noexcept;

  // One entry: a name and its record, never null. The name is shared with
  // whoever entered it.
  struct Entry {
    vtr_CUtilStr Name;
    vtr_CUtilRef<vtr_CLibStreamPreproMacro> Macro;
  };
  // A name looked up: Length bytes at Chars.
  struct NameView {
    const char* Chars;
    int Length;
  };
  struct EntryTraits {
    static uint32_t Hash(const NameView& name) noexcept { return vtr_UtilHashBytes(name.Chars, name.Length); }
    static uint32_t Hash(const vtr_CUtilStr& name) noexcept {
      return vtr_UtilHashBytes(name.GetCharsOrEmpty(), name.GetLength());
    }
    static bool Matches(const Entry& entry, const NameView& name) noexcept {
      return entry.Name.GetLength() == name.Length &&
             std::memcmp(entry.Name.GetCharsOrEmpty(), name.Chars, std::size_t(name.Length)) == 0;
    }
    static bool Matches(const Entry& entry, const vtr_CUtilStr& name) noexcept {
      return Matches(entry, NameView{name.GetCharsOrEmpty(), name.GetLength()});
    }
    static const vtr_CUtilStr& KeyOf(const Entry& entry) noexcept { return entry.Name; }
  };
  // The defined macros by name, in a hash table: a lookup costs one probe
  // or two whatever the size of the table (the order of names serves
  // nothing here).
  vtr_CUtilHashTable<Entry, EntryTraits> MacroMap;
  // What accelerated runs keep beside the table (lib_stream_prepro_index.h),
  // built on first need and dropped on every assignment; null when there is
  // none. Owned.
  mutable vtr_CLibStreamPreproIndex* Index;
  uint64_t Changes = 0;
  // The parameter names ShareParamNames saw last (not copied with the
  // table).
  vtr_CUtilArray<vtr_CUtilStr> SharedParamNames;
};

// ============================================================================
// Output
// ============================================================================

// One run of the position map: from output line DestLine on, the output
// continues SrcLoc.Name at SrcLoc.Line. The map stores runs compactly
// (lib_stream_prepro_posmap.h) and hands them out as such records.
struct VTR_LIB_STREAM_API vtr_CLibStreamPreproDestEntry {
  int32_t DestLine;
  vtr_CLibStreamPreproLoc SrcLoc;
};

// One piece of the column map: from output line DestLine, column DestCol
// on, the output's columns follow SrcPos (the place of the piece's first
// character) until the next piece; see FindSrcCharPos.
struct VTR_LIB_STREAM_API vtr_CLibStreamPreproDestPiece {
  int32_t DestLine;
  int32_t DestCol;
  vtr_CUtilTextStreamPos SrcPos;
};

// Writes code points to a stream in a chosen encoding and keeps the
// position map. The head of the encoding is written at construction; the
// stream is never flushed or closed by the destination.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproDest : public vtr_CUtilPtrBase {
 public:
  // stream must not be null; encoding is a vtr_CUtilUnicodeStream write code.
  vtr_CLibStreamPreproDest(vtr_CUtilStream* stream, int32_t encoding);
  // Same stream, own copy of map and positions; no head is written.
  vtr_CLibStreamPreproDest(const vtr_CLibStreamPreproDest& other);
  vtr_CLibStreamPreproDest& operator=(const vtr_CLibStreamPreproDest& other);
  ~vtr_CLibStreamPreproDest() override;

  // Writes codePoint, attributed to srcPos. A character whose source name or
  // line differs from where the last one left off starts a new run; one
  // whose column differs from where the last one left off (or, after a
  // character from the same place, from that place) starts a new piece of
  // the column map. Stream faults propagate unchanged. Inline: the common
  // character continues its run and costs one name, one line and one
  // column comparison before the write.
  void WriteChar(const vtr_CUtilTextStreamPos& srcPos, int32_t codePoint) {
    if (uint32_t(srcPos.GetCol()) != uint32_t(Expect) || !LastSrcPos.IsSameLine(srcPos)) Place(srcPos);
    vtr_CUtilUnicodeStream::WriteChar(Stream, Encoding, codePoint);
    // The line ends and the end value 0, which moves no column.
    if (uint32_t(codePoint) <= 13u && ((0x2401u >> codePoint) & 1u) != 0) {
      AdvanceLineEnd(codePoint);
      return;
    }
    // The source side keeps only its line (Expect keeps its column): see
    // AdvanceLineEnd.
    DestPos.HandleUnicodeChar(codePoint);
    Expect += Expect >> 32;  // the step onto the column
  }
  // Writes the count bytes at chars as count calls of WriteChar would, the
  // first at srcPos and each further one a column further on. Every byte
  // must be an ASCII character other than a line end (U+0001..U+007F
  // without U+000A and U+000D), as in a scanned token: then only the first
  // can start a run, and in UTF-8 the bytes are the encoding. A stream fault
  // leaves both positions after the bytes written before it. The case of
  // WriteTextRun with one code point per byte.
  void WriteAsciiRun(const vtr_CUtilTextStreamPos& srcPos, const char* chars, int count) {
    WriteTextRun(srcPos, chars, count, count);
  }
  // Writes the count bytes at text, codePoints code points in UTF-8, as
  // codePoints calls of WriteChar would, the first at srcPos and each
  // further one a column further on. Each must be ASCII other than 0 and
  // the line ends, or well-formed UTF-8 (no surrogate, nothing beyond
  // U+10FFFF): text in other scripts, as a source's run of plain text
  // holds it. In UTF-8 the bytes are the encoding and go out in one piece;
  // other encodings take a character at a time. A stream fault leaves both
  // positions after the characters written whole before it.
  void WriteTextRun(const vtr_CUtilTextStreamPos& srcPos, const char* text, int count, int codePoints) {
    if (count <= 0) return;
    if (Utf8 && (uint64_t(1) << 32 | uint32_t(srcPos.GetCol())) == Expect && LastSrcPos.IsSameLine(srcPos) &&
        Stream->GetPutRoom() >= count) {
      Stream->PutFitting(reinterpret_cast<const unsigned char*>(text), count);
      DestPos.AdvanceCols(codePoints);
      Expect += uint32_t(codePoints);
      return;
    }
    WriteTextRunGeneral(srcPos, text, count, codePoints);
  }
  // Writes text as WriteTextRun does, but every character attributed to
  // srcPos itself, as codePoints calls of WriteChar with srcPos would:
  // text that stands at one place, as the whole of an expansion stands at
  // its use.
  void WriteHeldRun(const vtr_CUtilTextStreamPos& srcPos, const char* text, int count, int codePoints) {
    if (count <= 0) return;
    if (Utf8 && uint64_t(uint32_t(srcPos.GetCol())) == Expect && LastSrcPos.IsSameLine(srcPos) &&
        Stream->GetPutRoom() >= count) {
      Stream->PutFitting(reinterpret_cast<const unsigned char*>(text), count);
      DestPos.AdvanceCols(codePoints);
      return;
    }
    WriteHeldRunGeneral(srcPos, text, count, codePoints);
  }
  // Writes a line feed attributed to srcPos, as WriteChar(srcPos, 10)
  // would. Inline for the line ends that a replayed inclusion writes one
  // after another (lib_stream_prepro_guard.h), each from the line after the
  // last one's and mostly at another column, which opens a piece there.
  // With the short path for held characters (WriteHeldRunGeneral), on the
  // guarded tree of 8 MiB (bench/prepro_corpus.py guarded-tree, about
  // 800,000 line feeds and 312,000 runs of blanks replayed): 1,023 M
  // instructions instead of 1,039 M (callgrind). Anything else (a line that
  // does not go on the run's, a carriage return before, a column or line
  // near its limit, a held piece that now goes on, a block of pieces to
  // close) goes to WriteChar.
  void WriteLineFeed(const vtr_CUtilTextStreamPos& srcPos) {
    const uint32_t col = uint32_t(srcPos.GetCol());
    constexpr int32_t near = vtr_CUtilTextStreamPos::CountMax - 1;
    if (!Utf8 || !ColsExact || !MapExact || PieceName < 0 || RunName < 0 || Expect == uint32_t(col - 1) ||
        LastSrcPos.IsAfterCr() || DestPos.IsAfterCr() || LastSrcPos.GetLine() >= near || DestPos.GetLine() >= near ||
        !LastSrcPos.IsSameLine(srcPos) || Stream->GetPutRoom() < 1) {
      WriteChar(srcPos, 10);
      return;
    }
    if (col != ExpectCol()) {
      // Place: the open piece goes into the map, and one opens here.
      if (col >= uint32_t(near) || DestPos.IsColSaturated() || !PosMap.TryAppendOpenSlot(OpenHeldNow())) {
        WriteChar(srcPos, 10);
        return;
      }
      OpenPiece(LastSrcPos.GetLine(), int32_t(col), RunName);
    }
    static const unsigned char lineFeed = 10;
    Stream->PutFitting(&lineFeed, 1);
    // AdvanceLineEnd, with no carriage return on either side and both
    // lines far from their limit.
    if (PieceHeld < 0) PieceHeld = DestPos.GetCol() - OpenSlot().DestCol + 1;
    LastSrcPos.HandleUnicodeChar(10);
    DestPos.HandleUnicodeChar(10);
    SetExpect(1, 1);
  }
  void WriteHeldRunGeneral(const vtr_CUtilTextStreamPos& srcPos, const char* text, int count, int codePoints);
  // The same for any run, encoding and window.
  void WriteTextRunGeneral(const vtr_CUtilTextStreamPos& srcPos, const char* text, int count, int codePoints);
  // The source name and line of output line destLine (any value): where
  // the line's first character came from, through the run that holds it
  // (a run may have begun on an earlier line); the lines after the last
  // run continue its numbering. A line whose first character came from no
  // run (before the first run) gives the empty name and destLine itself.
  // The column is that of a default-constructed position.
  vtr_CUtilTextStreamPos FindSrcPos(int32_t destLine) const;

  // The source name, line and column of the output character at line
  // destLine, column destCol (any values): exactly the position it was
  // written with (WriteChar's srcPos; the column that WriteTextRun gives
  // it; WriteHeldRun's srcPos). Columns count code points from 1, as
  // vtr_CUtilTextStreamPos counts them on both sides, so a character beyond
  // U+FFFF is one column; a line end stands at the column after its line's
  // last character, and the line feed of a carriage return and line feed
  // at the start of the next line, where the character after it stands
  // too (that character is the one answered for). A column past a line's
  // end, or a position past the end of the output, is answered as if the
  // output went on from its last character before that place with the
  // next columns of the source (after characters held at one place, with
  // the columns after it, as the text after a use goes on); a position
  // before the first character written with a position gives the empty
  // name and destLine, destCol themselves. For the first column of a line,
  // name and line are those of FindSrcPos. A search of the map's pieces:
  // logarithmic in their count.
  vtr_CUtilTextStreamPos FindSrcCharPos(int32_t destLine, int32_t destCol) const;

  // The map as written so far, for tools and tests: the runs in output
  // order, each decoded on request (by value: the map stores no entry
  // records; index out of range throws vtr_CUtilArrayOutOfRange).
  int GetPosMapCount() const noexcept { return PosMap.GetCount(); }
  vtr_CLibStreamPreproDestEntry GetPosMapEntry(int index) const;
  // The pieces of the column map: where the output's columns stop
  // following a source's (a run starts one, and so do an expansion and a
  // comment or a use that leaves source text out within a line).
  int GetPosMapPieceCount() const noexcept { return PosMap.GetPieceCount() + (PieceName >= 0 ? 1 : 0); }
  // Piece index in output order, decoded on request (index out of range
  // throws vtr_CUtilArrayOutOfRange).
  vtr_CLibStreamPreproDestPiece GetPosMapPiece(int index) const;
  // The bytes the map has reserved, runs and pieces. It grows by a chunk at
  // a time, at a few bytes per run and piece (tests and benchmarks watch it).
  int64_t GetPosMapBytes() const noexcept;
  // Where the next character will be written in the output.
  const vtr_CUtilTextStreamPos& GetDestPos() const noexcept { return DestPos; }
  // Whether the map says where every output line came from. Line numbers
  // saturate rather than wrap (vtr_CUtilTextStreamPos): once the output or
  // a source passes the last line a number can hold, the map can no longer
  // be right, stops growing, and says so here; FindSrcPos is then right
  // only for the lines before that.
  bool IsPosMapExact() const noexcept { return MapExact; }
  // The same for columns: FindSrcCharPos is right while the map is exact
  // and no column has stopped at the last a number can hold; once one has,
  // it is right only for the output before it.
  bool IsColMapExact() const noexcept { return ColsExact; }

 private:
  // Appends the map entry of a run that starts with a character from srcPos
  // and moves the run's source side there. A throw (no memory) changes
  // neither.
  void StartRun(const vtr_CUtilTextStreamPos& srcPos);
  // Moves both positions over a line end (or the end value 0) just written.
  void AdvanceLineEnd(int32_t codePoint) noexcept;
  // The map's side of a character from srcPos that does not continue the
  // run or the piece as the inline writes expect: a new run, a piece that
  // now holds at one place or now follows the source, or a new piece. A
  // throw (no memory) changes nothing.
  void Place(const vtr_CUtilTextStreamPos& srcPos);
  void PlaceSlow(const vtr_CUtilTextStreamPos& srcPos);
  [[gnu::always_inline]] inline void PlaceCol(int32_t col);
  // Opens a piece at the output's next character from srcLine, col of the
  // current source, name index name (the open one has gone into the map).
  // A piece holds at its place until a character from the next column
  // comes: most pieces begin with a blank there (an expansion's, a
  // comment's), and the one slow step then falls to copied text, which
  // passes it once. The piece is written into the map's open slot, where
  // it is appended from.
  void OpenPiece(int32_t srcLine, int32_t col, int32_t name) noexcept {
    vtr_CLibStreamPreproPosMap::Piece& open = PosMap.GetOpenSlot();
    open.DestLine = DestPos.GetLine();
    open.DestCol = DestPos.GetCol();
    open.SrcLine = srcLine;
    open.SrcCol = col;
    open.Name = name;
    PieceName = name;
    PieceHeld = -1;
    SetExpect(uint32_t(col), 0);
  }
  // The open piece's start (PieceName >= 0).
  const vtr_CLibStreamPreproPosMap::Piece& OpenSlot() const noexcept { return PosMap.GetOpenSlot(); }
  // Its count of characters at its place, as the map codes it. While it
  // holds, every character written on its first line so far stands there.
  int32_t OpenHeldNow() const noexcept {
    const int32_t held = PieceHeld >= 0 ? PieceHeld : DestPos.GetCol() - OpenSlot().DestCol;
    return held < 1 ? 1 : held;
  }
  // Appends the open piece to the map, if one is open; then none is. A
  // throw (no memory) leaves it open.
  void CloseOpenPiece() {
    if (PieceName < 0) return;
    PosMap.GetOpenSlot().Held = OpenHeldNow();
    PosMap.AppendOpenSlot();
    PieceName = -1;
  }
  void CopyColState(const vtr_CLibStreamPreproDest& other) noexcept;
  // The open piece, as the map codes it.
  vtr_CLibStreamPreproPosMap::Piece OpenPieceNow() const noexcept {
    vtr_CLibStreamPreproPosMap::Piece piece = OpenSlot();
    piece.Held = OpenHeldNow();
    return piece;
  }

  vtr_CUtilStream* Stream;  // counted reference
  int32_t Encoding;
  bool Utf8;  // Encoding writes UTF-8, whose ASCII bytes are the characters
  vtr_CLibStreamPreproPosMap PosMap;
  bool MapExact = true;
  // Where the current run stands in its source: its name and line, moved
  // over the line ends written. Its column is not kept (Expect is), nor,
  // after the run's first character, whether a carriage return was the
  // last: DestPos, which moves over the same characters, says so.
  vtr_CUtilTextStreamPos LastSrcPos;
  vtr_CUtilTextStreamPos DestPos;
  // The column map's open piece. Expect holds, in its low half, the source
  // column the next character must have to continue it: the next one while
  // the source advances with the output (a step of 1 in its high half),
  // the piece's own while its characters hold at one place (a step of 0);
  // one word, so that each write compares once and steps with one add.
  // Unsigned: a column past
  // the last a number holds never matches. PieceHeld counts the piece's
  // characters at its start, -1 while they still do.
  bool ColsExact = true;
  uint64_t Expect = uint64_t(1) << 32;
  uint32_t ExpectCol() const noexcept { return uint32_t(Expect); }
  uint32_t ExpectStep() const noexcept { return uint32_t(Expect >> 32); }
  void SetExpect(uint32_t col, uint32_t step) noexcept { Expect = uint64_t(step) << 32 | col; }
  // The open piece's name index, -1 while none is open; its start is in
  // the map's open slot (OpenSlot).
  int32_t PieceName = -1;
  int32_t PieceHeld = 1;
  int32_t RunName = -1;  // the name index of the last run started
  // Where in the output the last run started.
  int32_t RunDestLine = 0;
  int32_t RunDestCol = 0;
};

// ============================================================================
// Expansion frames
// ============================================================================

// The parameter bindings of one macro expansion, and the frame it is nested
// in. Frames live on the stack of the expanding run.
//
// A client binds names in ParamMap. The preprocessor's accelerated
// expansions lend their bindings instead (the macro's names and the use's
// values, which outlive the frame), so that an expansion enters no map
// nodes; both kinds are searched alike, and the later of two equal lent
// names wins, as the map's replacing Set would have it. A copy shares what
// is lent.
class VTR_LIB_STREAM_API vtr_CLibStreamPreproExpand {
 public:
  vtr_CLibStreamPreproExpand() noexcept : Parent(nullptr), Lent{nullptr, nullptr, 0, 0} {}
  vtr_CLibStreamPreproExpand(const vtr_CLibStreamPreproExpand& other) = default;
  vtr_CLibStreamPreproExpand& operator=(const vtr_CLibStreamPreproExpand& other) = default;
  ~vtr_CLibStreamPreproExpand() = default;

  // The characters bound to name in this frame only; null when name is not
  // bound here or is bound to the empty text.
  const char* SearchParamVal(vtr_CUtilCoStr name) const;
  // Searches frame and its parents for a non-empty binding of name. On a hit
  // sets value to its characters and valueFrame to the parent of the frame
  // that holds it, and returns true; otherwise sets both to null.
  static bool SearchParamRec(vtr_CLibStreamPreproExpand* frame, vtr_CUtilCoStr name, const char*& value,
                             vtr_CLibStreamPreproExpand*& valueFrame);

  vtr_CLibStreamPreproNameMap<vtr_CUtilStr> ParamMap;
  vtr_CLibStreamPreproExpand* Parent;  // not owned

  // Lent bindings: name i is bound to value i, or to the empty text when
  // i >= ValueCnt. The arrays outlive the frame.
  struct LentBindings {
    const vtr_CUtilStr* Names;
    const vtr_CUtilStr* Values;
    int NameCnt;
    int ValueCnt;
  };
  // The library's own lookups and lending (lib_stream_prepro_frame.h):
  // what is lent to this frame.
  inline const LentBindings& GetLent(const vtr_CLibStreamPreproInternal&) const noexcept;
  inline void SetLent(const vtr_CLibStreamPreproInternal&, const LentBindings& lent) noexcept;

 private:
  LentBindings Lent;
};

// ============================================================================
// The preprocessor
// ============================================================================

class VTR_LIB_STREAM_API vtr_CLibStreamPrepro {
 public:
  // Preprocesses src from its current character to its end into dest. Every
  // collaborator may be null: no handler throws the first diagnostic as a
  // vtr_CUtilMsg; no resource manager ignores "include"; no gatherer makes
  // no notification entries; no state defines and expands nothing; no
  // destination writes nothing; no source does nothing.
  static void ExecSrc(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                      vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                      vtr_CLibStreamPreproDest* dest, vtr_CLibStreamPreproSrc* src);
  // Opens the resource name through resMgr (location says who asks), makes
  // a notification entry with notifGather, and preprocesses the resource's
  // text like ExecSrc. Reports nothing itself: a resource that cannot be had
  // is the resource manager's to report.
  static void ExecRes(vtr_CUtilMsgHandler* handler, vtr_CCompResMgr* resMgr, vtr_CUtilNotifGather* notifGather,
                      vtr_CLibStreamPreproState* state, const vtr_CLibStreamPreproCfg& cfg,
                      vtr_CLibStreamPreproDest* dest, const vtr_CUtilStr& location, const vtr_CUtilStr& name);

  vtr_CLibStreamPrepro& operator=(const vtr_CLibStreamPrepro&) { return *this; }

  // The deepest nesting of loops in one run (each call of ExecSrc or ExecRes
  // from outside, also one made from a message handler or a resource
  // manager during another run, counts its own). Every open conditional
  // branch, macro expansion, parameter expansion and included resource is
  // one more nested loop, each on the call stack, so a self-using
  // macro, a self-including resource or a text of endless nested "ifdef"
  // lines would otherwise exhaust the stack. Beyond the bound nothing more
  // is entered, and "Nesting deeper than [1] levels. " (identifier
  // "lib/stream/lib_stream_prepro.error_nesting_too_deep", [1] the bound) is
  // reported, or thrown without a handler:
  // - a macro or parameter use is not expanded (nothing is written for it),
  //   and the expansions and inclusions it is nested in are abandoned back
  //   to the run where the outermost of them began, which goes on after it;
  // - a resource is not opened (no notification entry, no OpenStream), and
  //   the chain is abandoned in the same way;
  // - a conditional is read flat to its matching "endif": both branches are
  //   skipped as inactive text (only line ends are written), conditionals
  //   inside it are counted instead of recursed into, nothing in it is
  //   expanded or included, and conditionals left open by the end of the
  //   source past the bound are not reported one by one.
  // So the output stays bounded (no repeated work below the bound) and
  // processing resumes where the text is sound again.
  //
  // Why 256: real texts nest a few levels deep, so at least 200 is ample.
  // One level costs about 1.2 KiB of stack in a Release build (a macro
  // level: the use's macro step with its frame, and the body's walk or
  // loop; an inclusion, the resource's request,
  // its source and its loop, about 1 KiB; a conditional branch about 600
  // bytes), up to about 1.6 KiB unoptimised, and up to about 4 KiB under
  // AddressSanitizer (measured by PreproBound.StackPerLevel, which records
  // the stack depth when the bound is reported). The deepest run thus takes
  // about 300 KiB (up to about 350 KiB in the plain way of a 64-bit Windows
  // build, whose frames are larger), under three eighths of a 1 MiB thread
  // stack (about 420 KiB unoptimised), and about 1 MiB, an eighth of the default 8 MiB stack,
  // under the sanitizers: room for the caller's frames, a message handler
  // and a resource manager. The bound tests run every deep case on a stack
  // of exactly that size.
  static constexpr int NestingDepthMax = 256;

 // Whether runs started from now on, on any thread, use the accelerators
  // (the default) or take every rule the plain way: per character, through
  // the sources' virtual operations, with no index, parsed body or bulk path. Both
  // give the same output, map, reports and exceptions; the plain way is the
  // reference that tests, benchmarks and fuzzers hold the accelerated one
  // to. A run keeps the mode it started with.
  static void SetAccelerated(bool on) noexcept;
  static bool IsAccelerated() noexcept;
};

#endif
