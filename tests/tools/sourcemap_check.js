// Reads a source map back with the npm package "source-map" (the consumer
// that JavaScript tooling uses) and prints, for every token of the output,
// the place the map gives it: "token@source:line:column", the line from 1
// and the column from 0 in UTF-16 code units, as the consumer counts them,
// and "(no segment of its own)" after a token that begins none.
// A token is a run of characters that are neither blanks, line ends nor
// ASCII punctuation, or one ASCII punctuation character, as the tool cuts
// them. Usage: node sourcemap_check.js PACKAGE_DIR MAP OUTPUT ENCODING
// (ENCODING utf8, utf8-bom, utf16le or utf16be).
'use strict';
const fs = require('fs');
const [packageDir, mapFile, outFile, encoding] = process.argv.slice(2);
const { SourceMapConsumer } = require(packageDir);

function decode(bytes) {
  if (encoding === 'utf16le' || encoding === 'utf16be') {
    let b = Buffer.from(bytes);
    if (encoding === 'utf16be') b.swap16();
    let text = b.toString('utf16le');
    return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
  }
  let text = bytes.toString('utf8');
  return encoding === 'utf8-bom' && text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

(async () => {
  const raw = JSON.parse(fs.readFileSync(mapFile, 'utf8'));
  if (raw.version !== 3 || !Array.isArray(raw.sources) || !Array.isArray(raw.names) || typeof raw.file !== 'string')
    throw new Error('not a source map of revision 3: ' + JSON.stringify(raw).slice(0, 200));
  const consumer = await new SourceMapConsumer(raw);
  // Every token must begin a segment of its own: the consumer gives a
  // place inside a segment the segment's start.
  const starts = new Set();
  consumer.eachMapping((m) => starts.add(m.generatedLine + ':' + m.generatedColumn));
  const text = decode(fs.readFileSync(outFile));
  // Lines end as the preprocessor ends them: CR LF, CR or LF.
  const lines = text.split(/\r\n|\r|\n/);
  const rows = [];
  lines.forEach((line, index) => {
    const re = /[^ \t\f\v!-\/:-@\[-\^`{-~]+|[!-\/:-@\[-\^`{-~]/g;
    for (let m; (m = re.exec(line)) !== null;) {
      const at = consumer.originalPositionFor({ line: index + 1, column: m.index });
      const own = starts.has(index + 1 + ':' + m.index) ? '' : ' (no segment of its own)';
      rows.push(m[0] + '@' + at.source + ':' + at.line + ':' + at.column + own);
    }
  });
  consumer.destroy();
  process.stdout.write(rows.join('\n') + (rows.length ? '\n' : ''));
})().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(2);
});
