// vantor-stream prepro: preprocesses a resource text with the library, over
// folders of the file system, into a file or standard output, with the
// position map and the list of files read on request.
#include "tool_common.h"
#include "tool_observe.h"
#include "tool_sourcemap.h"

#include "comp/comp_resmgr_dir.h"
#include "lib/stream/lib_stream_prepro.h"
#include "util/util_charutil.h"
#include "util/util_filefolder.h"
#include "util/util_streamfile.h"
#include "util/util_streammem.h"
#include "util/util_unicode.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

const char Sub[] = "prepro";

const char Help[] =
    "usage: vantor-stream prepro [OPTIONS] FILE\n"
    "\n"
    "Preprocesses FILE (UTF-8, or UTF-16 with a byte order mark; see\n"
    "--input-encoding). FILE '-' reads standard input, named <stdin>, whose\n"
    "includes are looked up in the -I roots only. A long option takes its value\n"
    "as the next argument or after '=' (--map=out.map).\n"
    "\n"
    "  -o FILE            write the output there (default: standard output)\n"
    "  -I DIR             a further resource root; include names are looked up in\n"
    "                     FILE's folder first, then in each -I root in the order\n"
    "                     given (a DIR that does not exist is skipped)\n"
    "  -D NAME[=BODY]     define a simple macro before the run (empty body without\n"
    "                     '='); NAME is a token: ASCII letters, digits and '_'\n"
    "  -U NAME            remove the macro NAME (-D and -U apply in the order given)\n"
    "  --map FILE         the position map, a row per output line:\n"
    "                     \"<output line>\\t<source name>\\t<source line>\"\n"
    "  --source-map FILE  the map to the column as a source map (revision 3 JSON):\n"
    "                     a segment at every token of the output and wherever its\n"
    "                     columns stop following a source's; columns in UTF-16\n"
    "                     code units\n"
    "  --deps FILE        every resource file opened, one per line, FILE first\n"
    "  --depfile FILE     the same as one Make rule, for build systems: the output\n"
    "                     depends on every file opened (an empty rule per included\n"
    "                     one)\n"
    "  --dep-target NAME  the target of that rule (default: the -o FILE)\n"
    "  -MD, -MF FILE, -MT NAME, -MP\n"
    "                     as cpp has them: -MD writes the rule to the -o FILE's name\n"
    "                     with '.d' for its suffix, -MF is --depfile, -MT is\n"
    "                     --dep-target; the empty rules of -MP are always written\n"
    "  --prefix-map OLD=NEW\n"
    "                     write names that start with OLD with NEW instead, in the\n"
    "                     map, the lists of files and diagnostics; repeatable, the\n"
    "                     longest OLD that fits wins\n"
    "  --syntax c|none    preset of the syntax characters (default c: '#'\n"
    "                     directives, '\\' continuation, '//' and '/*' '*/'\n"
    "                     comments; none: all off)\n"
    "  --directive-char C, --glue-char C, --line-comment SEQ,\n"
    "  --block-comment BEG END\n"
    "                     override one setting (SEQ of one or two characters; an\n"
    "                     empty argument switches it off)\n"
    "  --directive-on-first-line\n"
    "                     a source's first line may be a directive line (by\n"
    "                     default it is text); included files are sources too\n"
    "  --blanks-after-directive-char\n"
    "                     blanks, comments and continued lines may stand between\n"
    "                     the directive character and the name ('# define')\n"
    "  --trace[=FILE]     a line per inclusion, definition, removal, expansion and\n"
    "                     skipped branch, in the order of the run, to standard\n"
    "                     error (in order with the diagnostics) or to FILE\n"
    "  --list-macros[=FILE]\n"
    "                     the macros defined after the run in name order, a line\n"
    "                     each, to standard error or to FILE\n"
    "  --encoding utf8|utf8-bom|utf16le|utf16be\n"
    "                     the output encoding (default utf8)\n"
    "  --input-encoding utf-8|latin-1|windows-1252\n"
    "                     how FILE and every included file are read (default\n"
    "                     utf-8); a byte order mark still names UTF-8 or UTF-16\n"
    "  --fatal            stop at the first diagnostic; no output is put in place\n"
    "                     (warnings are printed and do not stop the run)\n"
    "  --warnings-as-errors\n"
    "                     warnings count as diagnostics: exit 1, and with --fatal\n"
    "                     or --no-output-on-error they act as one\n"
    "  --no-output-on-error\n"
    "                     report every diagnostic, but put no output in place when\n"
    "                     there was one\n"
    "  --max-output SIZE  end the run (exit 2) when the output, the map or the\n"
    "                     dependency list would pass SIZE bytes; K, M, G for KiB,\n"
    "                     MiB, GiB (default 4G)\n"
    "  --follow-links     let include names reach files through links that leave\n"
    "                     their folder (a sandbox of links); the names themselves\n"
    "                     must still be relative and free of '..'\n"
    "  --help             this text\n"
    "\n"
    "Warnings (\"warning:\" after the location) say where a text may not mean what\n"
    "it seems to: a block comment that is never closed, input that is not valid\n"
    "in its encoding. They leave the exit status alone unless\n"
    "--warnings-as-errors; a run that gave any ends with a line that counts them.\n"
    "\n"
    "Exit status: 0 nothing reported, 1 diagnostics reported, 2 usage or I/O error.\n";

// The location that macros defined with -D carry.
const char CommandLineLocation[] = "(command line)";

// The default budget of each output. No resource text comes near it, and
// a run that is running away reaches it in seconds, long before a disk is
// full.
constexpr int64_t MaxOutputDefault = int64_t(4) << 30;
// The largest budget: what a 64-bit position holds.
constexpr int64_t MaxOutputMax = INT64_MAX;

// Longest comment sequence the configuration can hold.
constexpr int SeqLengthMax = 2;

// The code points of an argument, or false when it holds more than max.
bool CodePointsOf(const char* arg, int max, int32_t (&out)[SeqLengthMax]) {
  out[0] = out[1] = 0;
  int n = 0;
  const char* p = arg;
  for (int32_t c = vtr_CUtilUnicodeStr::Parse(p); c != 0; c = vtr_CUtilUnicodeStr::Parse(p)) {
    if (n == max) return false;
    out[n++] = c;
  }
  return true;
}

vtr_CLibStreamPreproCfg CfgOfSyntax(bool c) {
  vtr_CLibStreamPreproCfg cfg;
  if (c) {
    cfg.DirectiveChar = '#';
    cfg.GlueChar = '\\';
    cfg.CommentLineBeg1 = '/';
    cfg.CommentLineBeg2 = '/';
    cfg.CommentBlockBeg1 = '/';
    cfg.CommentBlockBeg2 = '*';
    cfg.CommentBlockEnd1 = '*';
    cfg.CommentBlockEnd2 = '/';
  }
  return cfg;
}

// One single override, applied after the preset in the order given.
struct Override {
  enum Kind { Directive, Glue, LineComment, BlockComment } What;
  int32_t Beg[SeqLengthMax];
  int32_t End[SeqLengthMax];
};

void Apply(const Override& o, vtr_CLibStreamPreproCfg& cfg) {
  switch (o.What) {
    case Override::Directive:
      cfg.DirectiveChar = o.Beg[0];
      break;
    case Override::Glue:
      cfg.GlueChar = o.Beg[0];
      break;
    case Override::LineComment:
      cfg.CommentLineBeg1 = o.Beg[0];
      cfg.CommentLineBeg2 = o.Beg[1];
      break;
    case Override::BlockComment:
      cfg.CommentBlockBeg1 = o.Beg[0];
      cfg.CommentBlockBeg2 = o.Beg[1];
      // An empty opening switches block comments off, closing and all.
      cfg.CommentBlockEnd1 = o.Beg[0] != 0 ? o.End[0] : 0;
      cfg.CommentBlockEnd2 = o.Beg[0] != 0 ? o.End[1] : 0;
      break;
  }
}

// A -D or -U of the command line, applied in the order given.
struct MacroArg {
  bool Undef;
  const char* Text;  // NAME[=BODY] for -D, NAME for -U
};

struct Options {
  const char* File = nullptr;
  const char* Out = nullptr;
  const char* Map = nullptr;
  const char* SourceMap = nullptr;
  const char* Deps = nullptr;
  const char* Depfile = nullptr;
  const char* DepTarget = nullptr;
  std::string DepTargetSpelling;  // "--dep-target" or "-MT", for messages
  bool DepfileBesideOutput = false;  // -MD: the dependency file's name from the output's
  std::string DepfileDerived;        // that name
  std::vector<const char*> Roots;
  std::vector<MacroArg> Macros;
  bool SyntaxC = true;
  std::vector<Override> Overrides;
  int32_t Encoding = vtr_CUtilUnicodeStream::WriteUtf8;
  int32_t InputEncoding = vtr_CUtilUnicodeStream::ReadAuto;
  bool Fatal = false;
  bool WarningsAsErrors = false;
  bool NoOutputOnError = false;
  bool FollowLinks = false;
  bool DirectiveOnFirstLine = false;
  bool BlanksAfterDirectiveChar = false;
  bool Trace = false;
  const char* TraceFile = nullptr;  // null: standard error
  bool ListMacros = false;
  const char* ListFile = nullptr;  // null: standard error
  int64_t MaxOutput = MaxOutputDefault;
  ToolPrefixMap PrefixMap;
  bool Help = false;
};

// The dependency file that -MD names, as GCC's driver names it: the -o FILE
// with its suffix (the last '.' in its last part and what follows) replaced
// by ".d", or ".d" added; without -o, FILE's name in the current folder so
// treated. Empty when neither names a file (FILE '-' to standard output).
std::string DepfileBeside(const char* out, const char* file) {
  std::string base;
  if (out != nullptr && std::strcmp(out, ToolStdStreamName) != 0) {
    base = out;
  } else if (file != nullptr && std::strcmp(file, ToolStdStreamName) != 0) {
    base = std::string(file).substr(ToolNameStartOf(file));
  } else {
    return std::string();
  }
  size_t nameStart = ToolNameStartOf(base.c_str());
  size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > nameStart) base.erase(dot);
  return base + ".d";
}

// Parses argv into opts; returns 0, or the exit code of a usage error that
// has been printed. A long option takes its value as the next argument or
// after '=' (--map=out.map); -o, -I, -D, -U, -MF and -MT take theirs as the
// next argument or joined (-Iinc).
int ParseArgs(int argc, char** argv, Options& opts) {
  bool optionsEnd = false;
  for (int i = 0; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnd || arg[0] != '-' || arg[1] == '\0') {
      if (opts.File != nullptr) return ToolUsageError(Sub, "more than one FILE given");
      opts.File = arg;
      continue;
    }
    std::string name = arg;
    const char* inlineValue = nullptr;
    if (arg[1] == '-' && arg[2] != '\0') {
      if (const char* eq = std::strchr(arg, '=')) {
        name.assign(arg, eq);
        inlineValue = eq + 1;
      }
    }
    // The value of an option: after '=', joined to a short option, or the
    // next argument.
    auto value = [&](const char*& out) -> bool {
      if (inlineValue != nullptr) {
        out = inlineValue;
        return true;
      }
      if (i + 1 >= argc) {
        ToolUsageError(Sub, ("option " + name + " needs a value").c_str());
        return false;
      }
      out = argv[++i];
      return true;
    };
    // A short option with its value joined or following: "-IDIR", "-I DIR".
    auto shortValue = [&](const char* option, const char*& out) -> bool {
      size_t length = std::strlen(option);
      if (std::strncmp(arg, option, length) != 0) return false;
      if (arg[length] != '\0') {
        out = arg + length;
        return true;
      }
      name = option;
      return value(out);
    };
    auto noValue = [&]() -> bool {
      if (inlineValue == nullptr) return true;
      ToolUsageError(Sub, ("option " + name + " takes no value").c_str());
      return false;
    };
    auto setDepTarget = [&](const char* spelling, const char* v) -> int {
      if (opts.DepTarget != nullptr)
        return ToolUsageError(Sub, (std::string(spelling) + " given after " + opts.DepTargetSpelling +
                                    ": the dependency file has one target")
                                       .c_str());
      opts.DepTarget = v;
      opts.DepTargetSpelling = spelling;
      return 0;
    };
    const char* v = nullptr;
    if (name == "--") {
      optionsEnd = true;
    } else if (name == "--help" || name == "-h") {
      if (!noValue()) return ToolExitUsage;
      opts.Help = true;
    } else if (name == "-MD" || name == "-MMD") {
      opts.DepfileBesideOutput = true;
    } else if (name == "-MP") {
      // The empty rules are always written.
    } else if (std::strncmp(arg, "-MF", 3) == 0) {
      if (!shortValue("-MF", v)) return ToolExitUsage;
      opts.Depfile = v;
    } else if (std::strncmp(arg, "-MT", 3) == 0) {
      if (!shortValue("-MT", v)) return ToolExitUsage;
      if (int code = setDepTarget("-MT", v)) return code;
    } else if (std::strncmp(arg, "-o", 2) == 0) {
      if (!shortValue("-o", opts.Out)) return ToolExitUsage;
    } else if (std::strncmp(arg, "-I", 2) == 0) {
      if (!shortValue("-I", v)) return ToolExitUsage;
      opts.Roots.push_back(v);
    } else if (std::strncmp(arg, "-D", 2) == 0 || std::strncmp(arg, "-U", 2) == 0) {
      bool undef = arg[1] == 'U';
      if (!shortValue(undef ? "-U" : "-D", v)) return ToolExitUsage;
      opts.Macros.push_back({undef, v});
    } else if (name == "--map") {
      if (!value(opts.Map)) return ToolExitUsage;
    } else if (name == "--source-map") {
      if (!value(opts.SourceMap)) return ToolExitUsage;
    } else if (name == "--deps") {
      if (!value(opts.Deps)) return ToolExitUsage;
    } else if (name == "--depfile") {
      if (!value(opts.Depfile)) return ToolExitUsage;
    } else if (name == "--dep-target") {
      if (!value(v)) return ToolExitUsage;
      if (int code = setDepTarget("--dep-target", v)) return code;
    } else if (name == "--prefix-map") {
      if (!value(v)) return ToolExitUsage;
      const char* eq = std::strchr(v, '=');
      if (eq == nullptr || eq == v)
        return ToolUsageError(Sub, (std::string("--prefix-map takes OLD=NEW with OLD not empty, not '") + v + "'")
                                       .c_str());
      opts.PrefixMap.Add(std::string(v, eq), std::string(eq + 1));
    } else if (name == "--syntax") {
      if (!value(v)) return ToolExitUsage;
      if (std::strcmp(v, "c") == 0)
        opts.SyntaxC = true;
      else if (std::strcmp(v, "none") == 0)
        opts.SyntaxC = false;
      else
        return ToolUsageError(Sub, (std::string("--syntax takes c or none, not '") + v + "'").c_str());
    } else if (name == "--directive-char" || name == "--glue-char" || name == "--line-comment") {
      if (!value(v)) return ToolExitUsage;
      Override o{};
      bool isSeq = name == "--line-comment";
      o.What = isSeq ? Override::LineComment : (name == "--glue-char" ? Override::Glue : Override::Directive);
      if (!CodePointsOf(v, isSeq ? SeqLengthMax : 1, o.Beg))
        return ToolUsageError(Sub, (name + " takes " + (isSeq ? "one or two characters" : "one character") +
                                    ", not '" + v + "'")
                                       .c_str());
      opts.Overrides.push_back(o);
    } else if (name == "--block-comment") {
      // BEG after '=' or as the next argument; END always the argument after.
      if (i + (inlineValue != nullptr ? 1 : 2) >= argc)
        return ToolUsageError(Sub, "--block-comment needs BEG and END");
      Override o{};
      o.What = Override::BlockComment;
      const char* beg = inlineValue != nullptr ? inlineValue : argv[++i];
      const char* end = argv[++i];
      if (!CodePointsOf(beg, SeqLengthMax, o.Beg) || !CodePointsOf(end, SeqLengthMax, o.End))
        return ToolUsageError(Sub, "--block-comment takes sequences of one or two characters");
      opts.Overrides.push_back(o);
    } else if (name == "--encoding") {
      if (!value(v)) return ToolExitUsage;
      if (std::strcmp(v, "utf8") == 0)
        opts.Encoding = vtr_CUtilUnicodeStream::WriteUtf8;
      else if (std::strcmp(v, "utf8-bom") == 0)
        opts.Encoding = vtr_CUtilUnicodeStream::WriteUtf8Bom;
      else if (std::strcmp(v, "utf16le") == 0)
        opts.Encoding = vtr_CUtilUnicodeStream::WriteUtf16Le;
      else if (std::strcmp(v, "utf16be") == 0)
        opts.Encoding = vtr_CUtilUnicodeStream::WriteUtf16Be;
      else
        return ToolUsageError(Sub, (std::string("unknown encoding '") + v + "'").c_str());
    } else if (name == "--input-encoding") {
      if (!value(v)) return ToolExitUsage;
      // A byte order mark names its encoding under each: no legacy text
      // begins with one, and a tree being converted holds both kinds.
      if (std::strcmp(v, "utf-8") == 0)
        opts.InputEncoding = vtr_CUtilUnicodeStream::ReadAuto;
      else if (std::strcmp(v, "latin-1") == 0)
        opts.InputEncoding = vtr_CUtilUnicodeStream::ReadAutoLatin1;
      else if (std::strcmp(v, "windows-1252") == 0)
        opts.InputEncoding = vtr_CUtilUnicodeStream::ReadAutoWindows1252;
      else
        return ToolUsageError(
            Sub, (std::string("--input-encoding takes utf-8, latin-1 or windows-1252, not '") + v + "'").c_str());
    } else if (name == "--fatal") {
      if (!noValue()) return ToolExitUsage;
      opts.Fatal = true;
    } else if (name == "--warnings-as-errors") {
      if (!noValue()) return ToolExitUsage;
      opts.WarningsAsErrors = true;
    } else if (name == "--no-output-on-error") {
      if (!noValue()) return ToolExitUsage;
      opts.NoOutputOnError = true;
    } else if (name == "--directive-on-first-line") {
      if (!noValue()) return ToolExitUsage;
      opts.DirectiveOnFirstLine = true;
    } else if (name == "--blanks-after-directive-char") {
      if (!noValue()) return ToolExitUsage;
      opts.BlanksAfterDirectiveChar = true;
    } else if (name == "--trace") {
      // The file only after '=': a next argument is FILE or an option.
      opts.Trace = true;
      opts.TraceFile = inlineValue;
    } else if (name == "--list-macros") {
      opts.ListMacros = true;
      opts.ListFile = inlineValue;
    } else if (name == "--follow-links") {
      if (!noValue()) return ToolExitUsage;
      opts.FollowLinks = true;
    } else if (name == "--max-output") {
      if (!value(v)) return ToolExitUsage;
      if (!ToolParseCount(v, true, MaxOutputMax, opts.MaxOutput))
        return ToolUsageError(Sub, (std::string("bad --max-output '") + v +
                                    "' (a whole number of bytes, optionally with K, M or G)")
                                       .c_str());
    } else {
      return ToolUsageError(Sub, (std::string("unknown option '") + arg + "'").c_str());
    }
  }
  // An empty name is no file: the run would fail only when it puts the
  // output in place.
  for (const auto& named : {std::make_pair("-o", opts.Out), std::make_pair("--map", opts.Map),
                            std::make_pair("--source-map", opts.SourceMap),
                            std::make_pair("--deps", opts.Deps), std::make_pair("--depfile", opts.Depfile),
                            std::make_pair("--trace", opts.TraceFile), std::make_pair("--list-macros", opts.ListFile)})
    if (named.second != nullptr && named.second[0] == '\0')
      return ToolUsageError(Sub, (std::string("the file name of ") + named.first + " is empty").c_str());
  if (opts.DepfileBesideOutput && opts.Depfile == nullptr) {
    opts.DepfileDerived = DepfileBeside(opts.Out, opts.File);
    if (opts.DepfileDerived.empty())
      return ToolUsageError(
          Sub, "-MD needs a name for the dependency file: -o FILE, a FILE other than '-', or -MF FILE");
    opts.Depfile = opts.DepfileDerived.c_str();
  }
  if (opts.DepTarget != nullptr && opts.Depfile == nullptr)
    return ToolUsageError(Sub, (opts.DepTargetSpelling + " needs --depfile (or -MD, -MF)").c_str());
  if (opts.Depfile != nullptr && opts.DepTarget == nullptr &&
      (opts.Out == nullptr || std::strcmp(opts.Out, ToolStdStreamName) == 0))
    return ToolUsageError(Sub, "--depfile needs the output's name: -o FILE or --dep-target NAME");
  return 0;
}

// The number of lines in an output that ends at pos: a last line without
// a line end counts, nothing after the last line end does.
int32_t OutputLineCount(const vtr_CUtilTextStreamPos& pos) { return pos.GetCol() > 1 ? pos.GetLine() : pos.GetLine() - 1; }

// Whether name is a token, the only kind of name a text can use a macro by.
bool IsTokenName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name)
    if (!vtr_CUtilCharUtil::IsAlphaNumUndersc(static_cast<unsigned char>(c))) return false;
  return true;
}

// Writes the map rows of every output line, source names mapped. Returns false when a line
// number has saturated (more than 2^31 - 2 lines in the output or in a
// source): the map can no longer say where such a line came from.
bool WriteMap(const vtr_CLibStreamPreproDest& dest, const ToolPrefixMap& prefixMap, ToolOutput& map) {
  if (!dest.IsPosMapExact()) return false;
  int32_t lines = OutputLineCount(dest.GetDestPos());
  std::string row;
  for (int32_t line = 1; line <= lines; ++line) {
    vtr_CUtilTextStreamPos src = dest.FindSrcPos(line);
    const std::string name = prefixMap.Apply(src.GetName().GetCharsOrEmpty());
    row = std::to_string(line) + "\t" + ToolEscapedName(name.c_str()) + "\t" + std::to_string(src.GetLine()) + "\n";
    map.Write(row.c_str());
  }
  return true;
}

// Where a name stands in a dependency file: the rule's target, one of its
// prerequisites, or the target of an empty rule.
enum class DepRole { Target, Prerequisite, EmptyRuleTarget };

// Why a character of a name cannot be written so that Make (GNU make 4.3)
// and Ninja (1.11) both read the name back as it is, or null when it can
// be. Ninja's reader takes a name as letters, digits and "+,/_:.~(){}%=@[]!-"
// and the bytes from 0x80, with "\ ", "\#", "\:" and "$$" as escapes; any
// other character ends the name there, and a backslash before it is kept.
const char* UnwritableCharWhy(unsigned char c) {
  switch (c) {
    case ';':
      return "which Make reads as the start of a recipe and Ninja as the end of the name";
    case '|':
      return "which Make reads as the start of order-only prerequisites and Ninja as the end of the name";
    case '*':
    case '?':
      return "which Make reads as a wildcard and Ninja as the end of the name";
    case '=':
      return "which Make reads as an assignment in the empty rule of the name";
    case '"':
    case '&':
    case '\'':
    case '<':
    case '>':
    case '^':
    case '`':
      return "which Ninja reads as the end of the name";
    default:
      return nullptr;
  }
}

// Escapes name for its role in a rule so that Make and Ninja both read it
// back as the very name: "$" becomes "$$"; a blank, "#" and ":" get a
// backslash before them, and the backslashes right before a blank are
// doubled (2N+1 backslashes and a blank are N backslashes and a blank in a
// name); in the target of an empty rule "%" gets one too, since Make takes
// a target with "%" for a pattern. Other backslashes stay as they are, and
// on Windows so does a drive's colon ("C:"). These are GCC's escapes where
// they are right. Where no escape reads the same in both (a line end, a
// tab, ";", "|", "*", a backslash before "#", a name that ends in a
// backslash: see below), returns false with why set.
bool MakeEscape(const std::string& name, DepRole role, std::string& out, std::string& why) {
  out.clear();
  size_t backslashes = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '\n' || c == '\r') {
      why = "holds a line end, which no Make rule can carry";
      return false;
    }
    if (c < 0x20 || c == 0x7F) {
      why = "holds the control character " + ToolEscapedName(std::string(1, char(c)).c_str()) +
            ", which Ninja reads as the end of the name";
      return false;
    }
    if (const char* charWhy = UnwritableCharWhy(c)) {
      why = std::string("holds '") + char(c) + "', " + charWhy;
      return false;
    }
    if (c == '[') {
      size_t j = i + 1;
      while (j < name.size() && name[j] != ']' && !vtr_CUtilFileSys::IsSeparator(name[j])) ++j;
      if (j < name.size() && name[j] == ']') {
        why = "holds '" + name.substr(i, j + 1 - i) + "', which Make reads as a wildcard";
        return false;
      }
    }
    const bool driveColon = c == ':' && i == 1 && std::isalpha(static_cast<unsigned char>(name[0])) != 0;
#ifdef _WIN32
    const bool keepsColon = driveColon;
#else
    const bool keepsColon = false;
    (void)driveColon;
#endif
    const bool percentEscaped = c == '%' && role != DepRole::Prerequisite;
    if (role == DepRole::Target && c == '%') {
      why = "holds '%', which Make reads as a pattern in the rule's target";
      return false;
    }
    if (backslashes > 0 && (c == '#' || c == '$' || (c == ':' && !keepsColon) || c == '%')) {
      why = std::string("holds a backslash before '") + char(c) + "', which Make and Ninja read differently";
      return false;
    }
    if (c == '$') {
      out += '$';
    } else if (c == ' ') {
      out.append(backslashes, '\\');
      out += '\\';
    } else if (c == '#' || (c == ':' && !keepsColon) || percentEscaped) {
      out += '\\';
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
    out += char(c);
  }
  if (!name.empty() && name[0] == '~') {
    why = "starts with '~', which Make reads as a home folder";
    return false;
  }
  if (!name.empty() && name.back() == '\\') {
    why = "ends in a backslash, which Make reads as the continuation of the line";
    return false;
  }
  if (!name.empty() && name.back() == ':') {
    why = "ends in ':', which Ninja reads as the end of a target";
    return false;
  }
  return true;
}

// The dependency file of a run, as GCC's -MD -MP writes it: one rule, target
// depending on every file opened (main file first, each file once), then an
// empty rule per included file, so that deleting or renaming one does not
// stop the build that no longer needs it. opened starts with the main file
// when hasMain is true (it has no empty rule); standard input is no file
// and is left out. Each prerequisite has a line of its own, but one that
// ends in a blank shares its line with the next (the last with the first
// that ends in none), since Make drops a blank at the end of a line
// whatever escapes it. False, with the name in unfit and the reason in
// why, when a name cannot be written (see MakeEscape).
bool DepfileRule(const std::string& target, const std::vector<std::string>& opened, bool hasMain, std::string& rule,
                 std::string& unfit, std::string& why) {
  std::vector<std::string> files;
  for (const std::string& name : opened) {
    bool seen = false;
    for (const std::string& file : files) seen = seen || file == name;
    if (!seen) files.push_back(name);
  }
  std::string escaped;
  if (!MakeEscape(target, DepRole::Target, escaped, why)) {
    unfit = target;
    return false;
  }
  rule = escaped + ":";
  std::string phony, closing;  // closing: a prerequisite that ends in no blank
  bool lastEndsInBlank = false;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!MakeEscape(files[i], DepRole::Prerequisite, escaped, why)) {
      unfit = files[i];
      return false;
    }
    rule += (lastEndsInBlank ? " " : " \\\n ") + escaped;
    lastEndsInBlank = files[i].back() == ' ';
    if (!lastEndsInBlank && closing.empty()) closing = escaped;
    if (i > 0 || !hasMain) {
      if (!MakeEscape(files[i], DepRole::EmptyRuleTarget, escaped, why)) {
        unfit = files[i];
        return false;
      }
      phony += "\n" + escaped + ":\n";
    }
  }
  if (lastEndsInBlank) {
    if (closing.empty()) {
      unfit = files.back();
      why = "ends in a blank, which Make drops at the end of a line";
      return false;
    }
    rule += " " + closing;  // a prerequisite named twice counts once, in both
  }
  rule += "\n" + phony;
  return true;
}

// Opens FILE: the file as given, links followed (it is no include name, so
// the rules for those do not apply to it), or standard input for "-". Sets
// realPath to what the dependency list names, and folder to the first
// include root: FILE's folder as named; none for standard input, whose
// includes are looked up in the -I roots alone. Returns the stream, or
// null after a usage error printed into exitCode.
vtr_CUtilRef<vtr_CUtilStream> OpenMainFile(const char* path, vtr_CUtilStr& realPath, bool& mainIsFile,
                                           vtr_CUtilStr& folder, int& exitCode) {
  vtr_CUtilRef<vtr_CUtilStream> stream;
  if (std::strcmp(path, ToolStdStreamName) == 0) {
    // Closed at start, it reads as the null device: an empty text that
    // would pass for a real one.
    if (ToolIsStdStreamClosed(0)) {
      exitCode = ToolUsageError(Sub, ToolCannotRead(ToolStdStreamName, "it is closed").c_str());
      return stream;
    }
    stream.Reset(vtr_CUtilStreamFile::OpenStdIn(vtr_CUtilStr(ToolStdInName)));
    realPath = vtr_CUtilStr(ToolStdInName);
    mainIsFile = false;
    return stream;
  }
  bool isMissing = false;
  try {
    stream.Reset(vtr_CUtilFileFolder::OpenRegular(vtr_CUtilStr(path), realPath, isMissing));
  } catch (const vtr_CUtilStreamError& error) {
    exitCode = ToolUsageError(Sub, ToolCannotRead(path, ToolReasonOf(error)).c_str());
    return stream;
  }
  if (stream.Get() == nullptr) {
    exitCode = ToolUsageError(Sub, ToolCannotRead(path, isMissing ? "no such file" : "not a file").c_str());
    return stream;
  }
  folder = vtr_CUtilStr(ToolFolderOf(path).c_str());
  mainIsFile = true;
  return stream;
}

// The macro table of a run that ended well is left to the end of the
// process, which hands all its memory back at once: freeing the records of
// 10^5 definitions one by one took a tenth of such a run. It stays reachable
// from here, so a leak checker does not count it; a later run in the same
// process frees the earlier table.
void KeepToExit(const vtr_CUtilRef<vtr_CLibStreamPreproState>& state) {
  static vtr_CUtilRef<vtr_CLibStreamPreproState>* const kept = new vtr_CUtilRef<vtr_CLibStreamPreproState>();
  *kept = state;
}

// The library's warning of input that is not valid in its encoding; its
// third value is how many characters were read as U+FFFD.
const char InvalidInputCode[] = "lib/stream/lib_stream_prepro.warning_invalid_input";

// The run's handler: prints every report (warnings as such), counts what
// the summary and the exit status need, and with --fatal ends the run at
// the first diagnostic by throwing it, as the library does without a
// handler (and at the first warning too with --warnings-as-errors).
class RunReports final : public vtr_CLibStreamPreproMsgHandler {
 public:
  RunReports(bool fatal, bool warningsAsErrors) : Fatal(fatal), WarningsAsErrors(warningsAsErrors) {}
  // Also what the resource manager reports while the run asks it for an
  // include line's file: with that line's chain.
  void Report(int level, const vtr_CUtilMsg& msg) override { ReportWithChain(level, msg, GetRequestChain()); }
  // Each report of the run with the chain behind it (printed around it).
  void ReportWithChain(int level, const vtr_CUtilMsg& msg, const vtr_CLibStreamPreproChain& chain) override {
    Tally(level, msg);
    Printer.ReportWithChain(level, msg, chain);
    StopAt(level, msg);
  }
  // Whether the run counts as one that reported: a diagnostic, or with
  // --warnings-as-errors a warning.
  bool Failed() const { return Printer.GetCount() > 0 || (WarningsAsErrors && Printer.GetWarningCount() > 0); }
  // The line that ends a run that gave warnings, on standard error.
  void PrintSummary() const {
    const int warnings = Printer.GetWarningCount();
    if (warnings == 0) return;
    std::string line = "vantor-stream " + std::string(Sub) + ": " + std::to_string(warnings) +
                       (warnings == 1 ? " warning" : " warnings");
    if (Replaced > 0)
      line += "; " + std::to_string(Replaced) + (Replaced == 1 ? " character was" : " characters were") +
              " not valid in the input's encoding (read as U+FFFD)";
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  bool Stopped = false;  // --fatal ended the run at a report it printed

 private:
  // What the summary needs.
  void Tally(int level, const vtr_CUtilMsg& msg) {
    if (level == 1 && msg.GetCode().Compare(vtr_CUtilStr(InvalidInputCode)) == 0 && msg.GetInfoCount() > 2)
      Replaced += std::strtoll(msg.GetInfo(2).GetCharsOrEmpty(), nullptr, 10);
  }
  // With --fatal, ends the run at a report that ends it (printed already).
  void StopAt(int level, const vtr_CUtilMsg& msg) {
    if (Fatal && (level > 1 || WarningsAsErrors)) {
      Stopped = true;
      throw msg;
    }
  }

  const bool Fatal;
  const bool WarningsAsErrors;
  ToolMsgPrinter Printer{stderr};
  long long Replaced = 0;
};

int Run(const Options& opts) {
  ToolSetMessagePrefixMap(opts.PrefixMap);
  // Any two of the files naming one file would read what is written or
  // replace one output with another.
  std::vector<ToolNamedFile> named = {{"FILE", opts.File, false}};
  named.push_back({"-o", opts.Out != nullptr ? opts.Out : ToolStdStreamName, true});
  if (opts.Map != nullptr) named.push_back({"--map", opts.Map, true});
  if (opts.SourceMap != nullptr) named.push_back({"--source-map", opts.SourceMap, true});
  if (opts.Deps != nullptr) named.push_back({"--deps", opts.Deps, true});
  if (opts.Depfile != nullptr) named.push_back({"--depfile", opts.Depfile, true});
  if (opts.TraceFile != nullptr) named.push_back({"--trace", opts.TraceFile, true});
  if (opts.ListFile != nullptr) named.push_back({"--list-macros", opts.ListFile, true});
  std::string same = ToolFindSameFile(named);
  if (!same.empty()) return ToolUsageError(Sub, same.c_str());
  // A target that no rule can carry is known before anything is read.
  if (opts.Depfile != nullptr) {
    std::string escaped, why;
    const char* target = opts.DepTarget != nullptr ? opts.DepTarget : opts.Out;
    if (!MakeEscape(target, DepRole::Target, escaped, why))
      return ToolUsageError(Sub, ("the target " + ToolQuoted(target) + " of --depfile " + why).c_str());
  }

  vtr_CUtilStr fileReal, folder;
  bool mainIsFile = false;
  int openExit = 0;
  vtr_CUtilRef<vtr_CUtilStream> fileStream = OpenMainFile(opts.File, fileReal, mainIsFile, folder, openExit);
  if (fileStream.Get() == nullptr) return openExit;
  // The source map reads every source again after the run, for where its
  // characters beyond U+FFFF stand; standard input cannot be, so it is
  // read whole first and the run reads it from memory.
  std::map<std::string, std::string> heldTexts;
  if (opts.SourceMap != nullptr && !mainIsFile) {
    std::string& text = heldTexts[ToolStdInName];
    unsigned char buf[1 << 16];
    for (int n; (n = fileStream->ReadPartial(int(sizeof buf), buf)) > 0;) text.append(reinterpret_cast<char*>(buf), size_t(n));
    fileStream.Reset(new vtr_CUtilStreamMem(vtr_CUtilStr(ToolStdInName), text.data(), int64_t(text.size())));
  }
  // A -I folder that does not exist finds nothing, as build systems expect
  // of include folders; something else in its place is a mistake to report.
  for (const char* root : opts.Roots) {
    vtr_CUtilStr resolved;
    if (!ToolIsFolder(root) && vtr_CUtilFileSys::ResolvePath(vtr_CUtilStr(root), resolved))
      return ToolUsageError(Sub, (std::string("-I '") + root + "': not a folder").c_str());
  }
  for (const MacroArg& macro : opts.Macros) {
    const char* eq = macro.Undef ? nullptr : std::strchr(macro.Text, '=');
    std::string macroName = eq != nullptr ? std::string(macro.Text, eq) : std::string(macro.Text);
    // A name that is not a token could be defined but never used.
    if (!IsTokenName(macroName))
      return ToolUsageError(Sub, (std::string(macro.Undef ? "-U '" : "-D '") + macro.Text +
                                  "': the name must be a token (ASCII letters, digits and '_')" +
                                  (macro.Undef ? "" : "; function-like macros are defined in the text"))
                                     .c_str());
  }

  vtr_CLibStreamPreproCfg cfg = CfgOfSyntax(opts.SyntaxC);
  for (const Override& o : opts.Overrides) Apply(o, cfg);
  cfg.DirectiveOnFirstLine = opts.DirectiveOnFirstLine;
  cfg.BlanksAfterDirectiveChar = opts.BlanksAfterDirectiveChar;

  RunReports reports(opts.Fatal, opts.WarningsAsErrors);
  vtr_CUtilMsgHandler* handler = &reports;
  vtr_CCompResMgrDir resMgr(handler);
  resMgr.SetFollowLinks(opts.FollowLinks);
  if (mainIsFile) resMgr.AddRoot(folder);
  for (const char* root : opts.Roots) resMgr.AddRoot(vtr_CUtilStr(root));

  ToolOutput out, map, deps, depfile, sourceMap;
  out.Open(opts.Out != nullptr ? opts.Out : ToolStdStreamName, opts.MaxOutput);
  if (opts.Map != nullptr) map.Open(opts.Map, opts.MaxOutput);
  if (opts.SourceMap != nullptr) sourceMap.Open(opts.SourceMap, opts.MaxOutput);
  // The source map watches the output's characters on their way out.
  vtr_CUtilRef<ToolSourceMapTee> tee;
  if (opts.SourceMap != nullptr) tee.Reset(new ToolSourceMapTee(out.Get(), opts.Encoding));
  if (opts.Deps != nullptr) deps.Open(opts.Deps, opts.MaxOutput);
  if (opts.Depfile != nullptr) depfile.Open(opts.Depfile, opts.MaxOutput);
  ToolOutput trace, list;
  if (opts.TraceFile != nullptr) trace.Open(opts.TraceFile, opts.MaxOutput);
  if (opts.ListFile != nullptr) list.Open(opts.ListFile, opts.MaxOutput);
  ToolTracer tracer(opts.TraceFile != nullptr ? nullptr : stderr, &trace, opts.PrefixMap);
  if (opts.Trace) cfg.SetObserver(&tracer);

  vtr_CUtilRef<vtr_CLibStreamPreproState> state(new vtr_CLibStreamPreproState);
  vtr_CUtilRef<vtr_CLibStreamPreproDest> dest(
      new vtr_CLibStreamPreproDest(tee.Get() != nullptr ? tee.Get() : out.Get(), opts.Encoding));
  if (tee.Get() != nullptr) tee->Start();
  try {
    // In the order given, as cpp takes them: -U removes what a -D before
    // it defined.
    for (const MacroArg& macro : opts.Macros) {
      const char* eq = macro.Undef ? nullptr : std::strchr(macro.Text, '=');
      std::string macroName = eq != nullptr ? std::string(macro.Text, eq) : std::string(macro.Text);
      if (macro.Undef)
        state->RemoveMacro(vtr_CUtilStr(macroName.c_str()));
      else
        state->DefineSimple(handler, vtr_CUtilStr(CommandLineLocation), vtr_CUtilStr(macroName.c_str()),
                            vtr_CUtilStr(eq != nullptr ? eq + 1 : ""));
    }
    vtr_CUtilRef<vtr_CLibStreamPreproSrcStream> src(
        new vtr_CLibStreamPreproSrcStream(fileStream.Get(), opts.InputEncoding));
    vtr_CLibStreamPrepro::ExecSrc(handler, &resMgr, nullptr, state.Get(), cfg, dest.Get(), src.Get());
  } catch (const vtr_CUtilStreamError&) {
    throw;  // a fault of the medium: exit 2 below
  } catch (const vtr_CUtilMsg& msg) {
    // --fatal: the first diagnostic ended the run. The outputs are not
    // complete, so none of them is put in place.
    if (!reports.Stopped) ToolPrintMsg(stderr, msg);
    reports.PrintSummary();
    return ToolExitReported;
  }

  // Every output is complete before the first is put in place: a failing
  // one leaves all of them as they were.
  out.Finish();
  // --no-output-on-error: a run that reported something puts nothing in
  // place, as a compiler leaves no object behind an error.
  reports.PrintSummary();
  if (opts.NoOutputOnError && reports.Failed()) return ToolExitReported;
  if (opts.Map != nullptr) {
    if (!WriteMap(*dest, opts.PrefixMap, map))
      return ToolFailure(Sub, "the output or a source has more than 2147483646 lines: the map cannot number them");
    map.Finish();
  }
  if (opts.SourceMap != nullptr) {
    // "file" names the output as the map's sources name the inputs.
    const std::string file =
        opts.Out != nullptr && std::strcmp(opts.Out, ToolStdStreamName) != 0 ? opts.PrefixMap.Apply(opts.Out) : "";
    if (!ToolWriteSourceMap(*dest, *tee, file, opts.PrefixMap, heldTexts, sourceMap))
      return ToolFailure(Sub, "the output or a source has more than 2147483646 lines or columns: the source map "
                              "cannot number them");
    sourceMap.Finish();
  }
  if (opts.Deps != nullptr) {
    deps.Write((ToolEscapedName(opts.PrefixMap.Apply(fileReal.GetCharsOrEmpty()).c_str()) + "\n").c_str());
    for (int i = 0; i < resMgr.GetOpenedCount(); ++i)
      deps.Write((ToolEscapedName(opts.PrefixMap.Apply(resMgr.GetOpened(i).GetCharsOrEmpty()).c_str()) + "\n").c_str());
    deps.Finish();
  }
  if (opts.Depfile != nullptr) {
    std::vector<std::string> opened;
    if (mainIsFile) opened.push_back(opts.PrefixMap.Apply(fileReal.GetCharsOrEmpty()));
    for (int i = 0; i < resMgr.GetOpenedCount(); ++i)
      opened.push_back(opts.PrefixMap.Apply(resMgr.GetOpened(i).GetCharsOrEmpty()));
    std::string rule, unfit, why;
    if (!DepfileRule(opts.DepTarget != nullptr ? opts.DepTarget : opts.Out, opened, mainIsFile, rule, unfit, why))
      return ToolFailure(Sub, ("cannot write the dependency file " + ToolQuoted(opts.Depfile) + ": " +
                               ToolQuoted(unfit.c_str()) + " " + why)
                                  .c_str());
    depfile.Write(rule.c_str());
    depfile.Finish();
  }
  if (opts.Trace && opts.TraceFile != nullptr) trace.Finish();
  if (opts.ListMacros) {
    const std::string listing = ToolMacroListing(*state, opts.PrefixMap);
    if (opts.ListFile != nullptr) {
      list.Write(listing.c_str());
      list.Finish();
    } else {
      std::fputs(listing.c_str(), stderr);
    }
  }
  out.Commit();
  if (opts.Map != nullptr) map.Commit();
  if (opts.SourceMap != nullptr) sourceMap.Commit();
  if (opts.Deps != nullptr) deps.Commit();
  if (opts.Depfile != nullptr) depfile.Commit();
  if (opts.TraceFile != nullptr) trace.Commit();
  if (opts.ListFile != nullptr) list.Commit();
  KeepToExit(state);
  return reports.Failed() ? ToolExitReported : ToolExitOk;
}

}  // namespace

int ToolPrepro(int argc, char** argv) {
  Options opts;
  if (int code = ParseArgs(argc, argv, opts)) return code;
  if (opts.Help) return ToolPrintText(Sub, Help);
  if (opts.File == nullptr) return ToolUsageError(Sub, "no FILE given");
  try {
    return Run(opts);
  } catch (const vtr_CUtilMsg& msg) {
    // Stream faults (a file that cannot be opened, read or written).
    ToolPrintMsg(stderr, msg);
    return ToolExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "vantor-stream %s: out of memory\n", Sub);
    return ToolExitUsage;
  }
}
