// The lines of --trace and --list-macros.
#include "tool_observe.h"

namespace {

// Turns preprocessor events and macro definitions into text lines, one line each. A tracer
// callback builds its whole line from the helpers here and hands it to Put, which picks the
// destination; the macro listing returns its lines as one string and leaves the writing to the
// caller. Definitions take the same path in both, so a listed macro reads exactly like a traced
// one.
std::string TextOf(const vtr_CUtilStr& s) { return std::string(s.GetCharsOrEmpty(), size_t(s.GetLength())); }

// A text in double quotes, as one field of a line: control characters
// escaped as ToolEscapedName does (the backslash doubled), and the quote
// itself as \".
std::string Quoted(const vtr_CUtilStr& text) {
  // Escaping comes before the quote marks are handled: the other way round, the backslash put
  // before a quote would itself be doubled. The text a\b"c becomes "a\\b\"c".
  const std::string escaped = ToolEscapedName(TextOf(text).c_str());
  std::string out = "\"";
  for (char c : escaped) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A place: a location text or a position's standard form, its name mapped.
std::string Place(const ToolPrefixMap& map, const vtr_CUtilStr& location) {
  // The map is applied before escaping because it compares raw bytes; an OLD prefix that holds a
  // backslash would not fit a name whose backslashes are already doubled.
  return ToolEscapedName(map.Apply(TextOf(location)).c_str());
}
std::string Place(const ToolPrefixMap& map, const vtr_CUtilTextStreamPos& pos) { return Place(map, pos.FormatStd()); }

// "NAME" or "NAME(a, b)", as the definition wrote it.
std::string Signature(const vtr_CUtilStr& name, const vtr_CLibStreamPreproMacro& macro) {
  std::string out = TextOf(name);
  const int count = macro.ParamNames.GetCount();
  if (count == 0) return out;
  out += '(';
  for (int i = 0; i < count; ++i) out += (i > 0 ? ", " : "") + TextOf(macro.ParamNames[i]);
  return out + ')';
}

std::string DefineLine(const ToolPrefixMap& map, const vtr_CUtilStr& location, const vtr_CUtilStr& name,
                       const vtr_CLibStreamPreproMacro& macro) {
  return Place(map, location) + ": define " + Signature(name, macro) + " " + Quoted(macro.Content) + "\n";
}

}  // namespace

// File wins when it is set. When it is null, Output must already be open, since its Write goes
// straight to the stream.
void ToolTracer::Put(const std::string& line) {
  if (File != nullptr)
    std::fputs(line.c_str(), File);
  else
    Output->Write(int(line.size()), reinterpret_cast<const unsigned char*>(line.data()));
}

// The include name is printed as passed in, without prefix mapping; only the places are mapped.
// sourceName is read only when opened is true.
void ToolTracer::HandleIncludeBegin(const vtr_CUtilStr& location, const vtr_CUtilStr& name, bool opened,
                                    const vtr_CUtilStr& sourceName) {
  Put(Place(PrefixMap, location) + ": include-begin " + Quoted(name) + " " +
      (opened ? Place(PrefixMap, sourceName) : std::string("(not found)")) + "\n");
}

void ToolTracer::HandleIncludeEnd(const vtr_CUtilStr& location, const vtr_CUtilStr& name) {
  Put(Place(PrefixMap, location) + ": include-end " + Quoted(name) + "\n");
}

void ToolTracer::HandleDefine(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                              const vtr_CLibStreamPreproMacro& macro) {
  Put(DefineLine(PrefixMap, pos.FormatStd(), name, macro));
}

void ToolTracer::HandleUndef(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                             const vtr_CLibStreamPreproMacro& macro) {
  Put(Place(PrefixMap, pos) + ": undef " + TextOf(name) + " defined at " + Place(PrefixMap, macro.Location) + "\n");
}

// With valueCnt 0, values is not touched and no parentheses appear. Two values, a and b, give
// NAME("a", "b"); the quotes keep a comma inside a value apart from the separators.
void ToolTracer::HandleExpand(const vtr_CUtilTextStreamPos& pos, const vtr_CUtilStr& name,
                              const vtr_CLibStreamPreproMacro& macro, const vtr_CUtilStr* values, int valueCnt,
                              bool active) {
  std::string line = Place(PrefixMap, pos) + (active ? ": expand " : ": expand-inactive ") + TextOf(name);
  if (valueCnt > 0) {
    line += '(';
    for (int i = 0; i < valueCnt; ++i) line += (i > 0 ? ", " : "") + Quoted(values[i]);
    line += ')';
  }
  Put(line + " defined at " + Place(PrefixMap, macro.Location) + "\n");
}

void ToolTracer::HandleSkip(const vtr_CUtilTextStreamPos& from, const vtr_CUtilTextStreamPos& to) {
  Put(Place(PrefixMap, from) + ": skip to " + Place(PrefixMap, to) + "\n");
}

// An empty macro table gives an empty string.
std::string ToolMacroListing(const vtr_CLibStreamPreproState& state, const ToolPrefixMap& prefixMap) {
  const vtr_CLibStreamPreproMacroList list(&state);
  std::string out;
  for (int i = 0; i < list.GetCount(); ++i)
    out += DefineLine(prefixMap, list.GetMacro(i).Location, list.GetName(i), list.GetMacro(i));
  return out;
}
