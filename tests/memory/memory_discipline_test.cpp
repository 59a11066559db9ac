// Memory discipline of the three libraries: every allocation goes through the
// system layer's four hooks and comes back through the matching one.
//
// The counting hooks see what the libraries take, in this program and in
// DLLs alike, since the hooks are variables of the system library. That no
// allocation escapes them is shown by a second check beside this program
// (allocator_imports.cmake): the libraries' objects call no other
// allocator. A scenario uses library types only and records what it sees
// in plain fields that are checked after it has finished.
#include "lib/stream/lib_stream_prepro.h"
#include "support/counting_hooks.h"
#include "util/util_streammem.h"
#include "util/util_strutil.h"
#include "util/util_unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

using Family = vtr_TestCountingHooks::Family;

// Runs scenario with the counting hooks installed; checks afterwards that
// everything balanced.
template <class F>
void RunBalanced(F scenario) {
  vtr_TestCountingHooks hooks;
  scenario();
  EXPECT_GT(hooks.GetAllocCount(Family::Single) + hooks.GetAllocCount(Family::Array), 0)
      << "the scenario allocated nothing";
  EXPECT_EQ(hooks.GetAllocCount(Family::Single), hooks.GetFreeCount(Family::Single));
  EXPECT_EQ(hooks.GetAllocCount(Family::Array), hooks.GetFreeCount(Family::Array));
  EXPECT_EQ(0, hooks.GetForeignFreeCount()) << "released memory the scenario did not obtain";
  EXPECT_TRUE(hooks.IsBalanced()) << hooks.Describe();
}

// What a scenario saw, checked after it ran.
struct Seen {
  int Failures = 0;
  void Check(bool ok) {
    if (!ok) ++Failures;
  }
};

vtr_CUtilTextStreamPos PosAt(const char* name, int32_t line) {
  vtr_CUtilTextStreamPos pos;
  pos.Init(vtr_CUtilStr(name));
  pos.SetLine(line);
  return pos;
}

// ----------------------------------------------------------------------------
// Scenarios
// ----------------------------------------------------------------------------

TEST(MemoryDiscipline, StringsAndStringBuffers) {
  Seen seen;
  RunBalanced([&] {
    vtr_CUtilStr a("alpha");
    vtr_CUtilStr b = a;
    vtr_CUtilStr c = a + vtr_CUtilStr("/beta.txt");
    seen.Check(c.GetSub(6, 4) == vtr_CUtilStr("beta"));
    seen.Check(c.GetTail(c.SearchCharRev('.')) == vtr_CUtilStr(".txt"));
    b = "replaced";
    vtr_CUtilStrBuf buf;
    for (int i = 0; i < 1000; ++i) buf.AppendChar(char('a' + i % 26));
    buf.AppendInt(-1234567, 0, 0);
    vtr_CUtilStrBuf bufCopy(buf);
    bufCopy.DeleteRest(3);
    bufCopy = buf;
    vtr_CUtilStr fromBuf(buf);
    seen.Check(fromBuf.GetLength() == buf.GetLength());
    seen.Check(vtr_CUtilStrUtil::StrOfIntps(42, 0, 0) == vtr_CUtilStr("42"));
    vtr_CUtilUnicodeStr::Expand(buf, 0x1F600);
    seen.Check(vtr_CUtilFilesystem::GetSuffix(vtr_CUtilStr("a/b.c")) == vtr_CUtilStr(".c"));
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, ArraysIncludingTheOutOfRangeThrow) {
  Seen seen;
  RunBalanced([&] {
    vtr_CUtilArray<vtr_CUtilStr> texts;
    for (int i = 0; i < 100; ++i) texts.Append(vtr_CUtilStrUtil::StrOfIntps(i, 0, 0));
    texts.Append(texts[0]);  // an element of the array itself, across a growth
    vtr_CUtilArray<vtr_CUtilStr> copy(texts);
    vtr_CUtilArray<vtr_CUtilStr> assigned;
    assigned = copy;
    seen.Check(assigned.GetCount() == 101);
    bool thrown = false;
    try {
      (void)assigned[101];
    } catch (const vtr_CUtilArrayOutOfRange&) {
      thrown = true;
    }
    seen.Check(thrown);
    vtr_CUtilOwnArray<unsigned char> owned(vtr_CUtilOwnArray<unsigned char>::New(4096));
    owned.Reset(vtr_CUtilOwnArray<unsigned char>::New(16));
    texts.Clear();
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, MessagesThrownAndCaughtAndCollected) {
  Seen seen;
  RunBalanced([&] {
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    for (int i = 0; i < 10; ++i) {
      try {
        vtr_CUtilMsg msg(vtr_CUtilStr("tests/memory.thrown"), vtr_CUtilStr("Thrown [1] [2]. "));
        msg.AddInfo(vtr_CUtilStr("here:1:1"));
        msg.AddInfo(vtr_CUtilStrUtil::StrOfIntps(i, 0, 0));
        msg.AddInfo(vtr_CUtilStr("more"));
        throw msg;
      } catch (const vtr_CUtilMsg& caught) {
        handler->Report(2, caught);
        seen.Check(caught.FormatText().GetLength() > 0);
      }
    }
    seen.Check(handler->GetCount() == 10);
    vtr_CUtilMsg reset = handler->Get(3).Msg;
    reset.Reset();
    seen.Check(reset.GetInfoCount() == 0);
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, SourcesOverStringsAndMemoryStreams) {
  Seen seen;
  RunBalanced([&] {
    const char text[] = "\xEF\xBB\xBF" "line one\r\nline \xC3\xA9two\n";
    vtr_CUtilRef<vtr_CUtilStream> stream(new vtr_CUtilStreamMem(vtr_CUtilStr("in.txt"), text, sizeof text - 1));
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(stream.Get()));
    vtr_CLibStreamPreproSrcStream copy(*src);
    int count = 0;
    for (; src->GetCurChar() != 0; src->Next()) ++count;
    seen.Check(count == 20);
    copy = *src;
    stream.Reset();  // the sources hold the last references now

    vtr_CUtilRef<vtr_CLibStreamPreproSrcStr> strSrc(
        new vtr_CLibStreamPreproSrcStr(vtr_CUtilStr("body \xE2\x82\xAC"), PosAt("use.txt", 3)));
    vtr_CLibStreamPreproSrcStr strCopy(*strSrc);
    while (strCopy.GetCurChar() != 0) strCopy.Next();
    *strSrc = strCopy;
    seen.Check(strSrc->GetCurPos().FormatStd() == vtr_CUtilStr("use.txt:3:1"));
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, DestinationsWithMapsAndCopies) {
  Seen seen;
  RunBalanced([&] {
    vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(
        new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf16Le));
    for (int line = 1; line <= 200; ++line) {
      // Every other line skips one: many runs, several growths of the map.
      vtr_CUtilTextStreamPos pos = PosAt(line % 3 == 0 ? "b.txt" : "a.txt", line * 2);
      dest->WriteChar(pos, 'x');
      dest->WriteChar(pos, '\n');
    }
    vtr_CLibStreamPreproDest copy(*dest);
    copy.WriteChar(PosAt("c.txt", 1), 'y');
    vtr_CUtilRef<vtr_CUtilStreamMem> other(new vtr_CUtilStreamMem(vtr_CUtilStr("other.txt")));
    vtr_CLibStreamPreproDest assigned(other.Get(), vtr_CUtilUnicodeStream::WriteUtf8Bom);
    assigned = copy;
    seen.Check(assigned.FindSrcPos(201).GetName() == vtr_CUtilStr("c.txt"));
    seen.Check(dest->FindSrcPos(50).GetLine() > 0);
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, MacroTableAndNameMap) {
  Seen seen;
  RunBalanced([&] {
    vtr_CLibStreamPreproNameMap<vtr_CUtilStr> map;
    // Sorted keys, the worst order for an unbalanced tree; then removals.
    for (int i = 0; i < 300; ++i) map.Set(vtr_CUtilStrUtil::StrOfIntps(100000 + i, 0, 0), vtr_CUtilStr("v"));
    for (int i = 0; i < 300; i += 2) map.Remove(vtr_CUtilStrUtil::StrOfIntps(100000 + i, 0, 0).GetChars());
    map.Set(vtr_CUtilStr("100001"), vtr_CUtilStr("replaced"));
    vtr_CLibStreamPreproNameMap<vtr_CUtilStr> copy(map);
    map.Clear();
    seen.Check(copy.GetCount() == 150);

    vtr_CUtilRef<vtr_CLibStreamPreproState> state(new vtr_CLibStreamPreproState());
    vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
    vtr_CUtilArray<vtr_CUtilStr> params;
    params.Append(vtr_CUtilStr("a"));
    params.Append(vtr_CUtilStr("b"));
    state->Define(handler.Get(), vtr_CUtilStr("a.txt:1:1"), vtr_CUtilStr("SUM"), params, vtr_CUtilStr(" a+b"));
    state->DefineSimple(handler.Get(), vtr_CUtilStr("a.txt:2:1"), vtr_CUtilStr("ONE"), vtr_CUtilStr(" 1"));
    state->DefineSimple(handler.Get(), vtr_CUtilStr("a.txt:3:1"), vtr_CUtilStr("ONE"), vtr_CUtilStr(" 2"));
    seen.Check(handler->GetCount() == 2);
    bool thrown = false;
    try {
      state->DefineSimple(nullptr, vtr_CUtilStr("a.txt:4:1"), vtr_CUtilStr("ONE"), vtr_CUtilStr(" 3"));
    } catch (const vtr_CUtilMsg&) {
      thrown = true;
    }
    seen.Check(thrown);
    vtr_CLibStreamPreproState stateCopy(*state);
    state->RemoveMacro(vtr_CUtilStr("SUM"));
    seen.Check(stateCopy.HasMacro(vtr_CUtilStr("SUM")));
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, EverythingIsReleasedWhenAStreamFaultPassesThrough) {
  Seen seen;
  RunBalanced([&] {
    vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(new vtr_CLibStreamPreproDest(out.Get(), 0));
    bool thrown = false;
    try {
      vtr_CLibStreamPreproDest copy(*dest);
      copy.WriteChar(PosAt("a.txt", 1), 'x');
      out->SetPos(-1);  // the memory stream throws its out-of-range fault
    } catch (const vtr_CUtilStreamError&) {
      thrown = true;
    }
    seen.Check(thrown);
  });
  EXPECT_EQ(0, seen.Failures);
}

TEST(MemoryDiscipline, WholePreprocessingRunsReportedAndThrown) {
  Seen seen;
  RunBalanced([&] {
    vtr_CLibStreamPreproCfg cfg;
    cfg.DirectiveChar = '#';
    cfg.GlueChar = '\\';
    cfg.CommentBlockBeg1 = '/';
    cfg.CommentBlockBeg2 = '*';
    cfg.CommentBlockEnd1 = '*';
    cfg.CommentBlockEnd2 = '/';
    cfg.CommentLineBeg1 = '/';
    cfg.CommentLineBeg2 = '/';
    const char text[] =
        "// a line comment\n"
        "#define SUM(a,b) a+b\n"
        "#define ONE 1\n"
        "#ifdef ONE\n"
        "value SUM(ONE, 2) /* a block\ncomment */ end \xE2\x82\xAC\n"
        "#else\n"
        "not taken\n"
        "#endif\n"
        "#define ONE 2\n"
        "#bogus\n"
        "SUM(1)\n"
        "last line\n";
    vtr_CUtilRef<vtr_CUtilStreamMem> out(new vtr_CUtilStreamMem(vtr_CUtilStr("out.txt")));
    vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(
        new vtr_CLibStreamPreproDest(out.Get(), vtr_CUtilUnicodeStream::WriteUtf8));
    vtr_CUtilRef<vtr_CLibStreamPreproState> state(new vtr_CLibStreamPreproState());
    {
      // With a handler: a redefinition, an unknown directive and a wrong
      // value count are reported, and the run goes on to the end.
      vtr_CUtilRef<vtr_CUtilMsgHandlerCollect> handler(new vtr_CUtilMsgHandlerCollect());
      vtr_CUtilRef<vtr_CUtilStream> in(new vtr_CUtilStreamMem(vtr_CUtilStr("in.txt"), text, sizeof text - 1));
      vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
      vtr_CLibStreamPrepro::ExecSrc(handler.Get(), nullptr, nullptr, state.Get(), cfg, dest.Get(), src.Get());
      seen.Check(handler->GetCount() >= 3);
      seen.Check(out->GetSize() > 0);
      seen.Check(dest->GetPosMapCount() > 1);
    }
    {
      // Without one the first fault ends the run by an exception, which
      // must release everything the nested runs held.
      vtr_CUtilRef<vtr_CLibStreamPreproState> fresh(new vtr_CLibStreamPreproState());
      vtr_CUtilRef<vtr_CUtilStream> in(new vtr_CUtilStreamMem(vtr_CUtilStr("in.txt"), text, sizeof text - 1));
      vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(new vtr_CLibStreamPreproSrcStream(in.Get()));
      bool thrown = false;
      try {
        vtr_CLibStreamPrepro::ExecSrc(nullptr, nullptr, nullptr, fresh.Get(), cfg, dest.Get(), src.Get());
      } catch (const vtr_CUtilMsg&) {
        thrown = true;
      }
      seen.Check(thrown);
    }
  });
  EXPECT_EQ(0, seen.Failures);
}

// ----------------------------------------------------------------------------
// The hooks' limits
// ----------------------------------------------------------------------------

uint32_t LastRequest = 0;
int NullHookCalls = 0;
void* NullHook(uint32_t size) {
  LastRequest = size;
  ++NullHookCalls;
  return nullptr;
}

// Restores the four hooks however the test ends.
struct HookRestorer {
  vtr_SysNewFuncType New = vtr_SysNewFunc, NewArray = vtr_SysNewArrayFunc;
  vtr_SysDeleteFuncType Delete = vtr_SysDeleteFunc, DeleteArray = vtr_SysDeleteArrayFunc;
  ~HookRestorer() {
    vtr_SysNewFunc = New;
    vtr_SysNewArrayFunc = NewArray;
    vtr_SysDeleteFunc = Delete;
    vtr_SysDeleteArrayFunc = DeleteArray;
  }
};

TEST(MemoryLimits, RequestsOfFourGibibytesOrMoreThrowWithoutReachingTheHook) {
  // Element counts whose byte size reaches 4 GiB only when multiplied out:
  // on a 32-bit system the product would wrap to a small block, on a 64-bit
  // one a cut to the hooks' 32 bits would. 4 GiB - 1 and less reach the
  // hook unchanged (and the null hook makes them fail).
  struct Case {
    const char* Name;
    void (*Request)();
    bool ReachesHook;
    uint32_t Size;
  };
  const Case cases[] = {
      {"2^29 eight-byte elements", [] { vtr_CUtilOwnArray<uint64_t>::New(std::size_t(1) << 29); }, false, 0},
      {"2^30 four-byte elements", [] { vtr_CUtilOwnArray<uint32_t>::New(std::size_t(1) << 30); }, false, 0},
      {"2^30 - 1 four-byte elements", [] { vtr_CUtilOwnArray<uint32_t>::New((std::size_t(1) << 30) - 1); }, true,
       UINT32_MAX - 3},
      {"the allocator, 2^29 eight-byte elements",
       [] { vtr_SysAllocator<uint64_t>().allocate(std::size_t(1) << 29); }, false, 0},
      {"the allocator, SIZE_MAX elements", [] { vtr_SysAllocator<char>().allocate(SIZE_MAX); },
       sizeof(std::size_t) == 4, UINT32_MAX},
      {"4 GiB - 1 bytes", [] { vtr_SysAllocArray(UINT32_MAX); }, true, UINT32_MAX},
      {"SIZE_MAX bytes", [] { vtr_SysAllocArray(SIZE_MAX); }, sizeof(std::size_t) == 4, UINT32_MAX},
  };
  HookRestorer restore;
  vtr_SysNewFunc = NullHook;
  vtr_SysNewArrayFunc = NullHook;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    NullHookCalls = 0;
    LastRequest = 0;
    EXPECT_THROW(c.Request(), std::bad_alloc);
    EXPECT_EQ(c.ReachesHook ? 1 : 0, NullHookCalls) << "a size that does not fit must not be cut to 32 bits";
    if (c.ReachesHook) {
      EXPECT_EQ(c.Size, LastRequest);
    }
  }
}

TEST(MemoryLimits, AHookThatGivesNullMeansBadAlloc) {
  HookRestorer restore;
  vtr_SysNewFunc = NullHook;
  vtr_SysNewArrayFunc = NullHook;
  NullHookCalls = 0;
  EXPECT_THROW(vtr_SysAlloc(16), std::bad_alloc);
  EXPECT_THROW(vtr_SysAllocArray(0), std::bad_alloc);
  // Through the classes' own operators and the containers alike.
  EXPECT_THROW(delete new vtr_CUtilStreamMem(), std::bad_alloc);
  EXPECT_THROW(vtr_CUtilStr("text"), std::bad_alloc);
  vtr_CUtilArray<int> numbers;
  EXPECT_THROW(numbers.Append(1), std::bad_alloc);
  EXPECT_EQ(0, numbers.GetCount());
  EXPECT_EQ(5, NullHookCalls);
}

TEST(MemoryLimits, ReplacedHooksTakeEffectWithTheNextAllocation) {
  vtr_TestCountingHooks hooks;
  vtr_CUtilStr during("made during");
  EXPECT_EQ(1, hooks.GetOutstanding(Family::Array) + hooks.GetOutstanding(Family::Single));
}

}  // namespace
