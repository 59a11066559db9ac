#!/usr/bin/env python3
"""Reproducible corpora for the preprocessor's benchmarks and comparisons.

usage: bench/prepro_corpus.py KIND SIZE_MIB OUT [--seed N] [--defs N]
       bench/prepro_corpus.py --list

  KIND      one of the kinds below
  SIZE_MIB  target size of the input in MiB (2**20 bytes; fractions allowed).
            A file is cut at the first line end past the target, after which
            open conditionals are closed; the include tree has as many files
            as come to about the target
  OUT       the file to write (the folder, for include-heavy and
            guarded-tree); '-' or
            /dev/stdout writes a one-file kind to standard output
  --seed N  default 1; the same arguments always give the same bytes
  --defs N  many-macros only: the number of definitions (default 100000;
            the comparison script takes 1000, 10000, 100000 and 1000000)

Kinds:

  plain          prose-like sentences with a handful of macros (twenty
                 object-like, five function-like, one use every few lines),
                 some line and block comments and an occasional conditional.
  macro          dense macro use: 130 object-like and 70 function-like macros
                 whose bodies use earlier ones, uses nested two deep in the
                 arguments, #ifdef/#ifndef/#else/#endif nested three deep,
                 #undef, definitions continued over lines.
  include-heavy  a folder: main.txt and a tree of small files (about 1.6 KiB
                 each, so thousands at a few MiB) under inc/gNN/, each under an
                 include guard (#ifndef X_H / #define X_H / ... / #endif). The
                 files form four levels; each includes files of the levels below
                 it and uses their macros, most files are included from several
                 places, and main.txt includes a fifth of them a second time. The
                 size is that of all files together, each counted once.
  guarded-tree   a folder: main.txt and a tree of at least 2,000 headers beside
                 it (more past 4 MiB: about 2 KiB each), each wholly one
                 guard (#ifndef G / #define G ... #endif), with only comments
                 and blank lines outside it in some, and now and then a
                 conditional inside it. The headers form five levels; each one
                 above the last includes 3 to 9 of the level below (and now
                 and then one further down), main.txt includes the first level
                 and then a quarter of all headers once more: about 2.4
                 re-inclusions a header in all, each of them read for nothing
                 but its guard. The size is that of all files, each counted
                 once.
  many-macros    --defs definitions (half object-like, half with one
                 parameter), then text in which two tokens in five use one of
                 them, picked uniformly. The text is at least as long as the
                 definitions: when they pass half the target, the file is
                 larger than the target (about 66 MiB for 10^6 definitions).
  long-lines     lines of 16 to 60 KiB of text with macro uses and short block
                 comments inside them; directives on short lines between.
  crlf           the plain kind with CR LF line ends throughout, in directive
                 lines, block comments and argument lists too.
  comment-heavy  about two thirds of the bytes in comments: block comments over
                 two to eight lines (also in the ' * ' style), comments between
                 tokens, between a macro's name and its arguments and inside
                 arguments, line comments after text and after directives.
  deep-nesting   chains of function-like uses nested 8 to 48 deep,
                 D_3( D_17( D_5( ... ) ) ), where some bodies wrap their
                 parameter in a further use; each parameter is used once, so the
                 output grows with the input.
  non-ascii      localised strings in UTF-8 (accented Latin, Cyrillic, Greek,
                 CJK, Hangul) between quotes, as key = "text" lines, as macro
                 bodies and arguments, and in comments; most bytes are not ASCII.

Every kind stays inside a subset of the language that this project's
preprocessor (`vantor-stream prepro`) and GCC's cpp (-P -undef -nostdinc) read
alike, so that both do the same work and their outputs hold the same tokens
(they differ only in blanks and line ends):

  * directives start their line (after blanks at most) and never stand on the
    first line of a file: a directive there is text to the one and a directive
    to the other;
  * no backslash except the one that continues a definition, no '#' outside
    directives, no apostrophe, no '%' and no '$'; double quotes only around
    strings that hold no macro name and no comment opener;
  * letters outside ASCII only between quotes and in comments: cpp reads them
    as part of names and spells names in its output with escapes;
  * macro names carry an underscore and upper-case letters, words never both,
    so text never uses a macro by accident; no macro is used before it is
    defined or refers to itself, directly or through others;
  * an object-like body never starts with '(' and an object-like use is never
    followed by '(', even across blanks, line ends and comments: this
    preprocessor looks for an argument list after every macro name. For the
    same reason no line ends in a macro name, and every text line ends with
    a ';';
  * a function-like use always has exactly its number of arguments, none of
    them empty; no argument and no macro body holds a ',' outside
    parentheses (cpp splits arguments again after substituting one), and
    comments and strings inside arguments hold no ',', '(' or ')';
  * parameter names are unique to their macro: this preprocessor lets a body
    see the parameters of the expansions it is used in;
  * block comments inside directive lines never span lines; every comment is
    closed;
  * #else and #endif stand alone or with a comment after them.
"""
import argparse
import itertools
import os
import random
import sys

MIB = 1 << 20

KINDS = ('plain', 'macro', 'include-heavy', 'guarded-tree', 'many-macros',
         'long-lines', 'crlf', 'comment-heavy', 'deep-nesting', 'non-ascii')
FOLDER_KINDS = ('include-heavy', 'guarded-tree')

# Operators that text, arguments and bodies may hold, always with blanks
# around them so that no two of them form a comment opener.
TEXT_OPS = ('+', '-', '*', '=', ';', ',', '.', ':', '<', '>', '/', '&', '|',
            '!', '?', '[', ']', '{', '}', '^', '~')
NO_COMMA_OPS = tuple(op for op in TEXT_OPS if op != ',')
PROSE_PUNCT = (',', ',', ',', ';', ':', ' -')

SYLLABLES = ('a', 'an', 'ar', 'be', 'bo', 'ca', 'co', 'da', 'de', 'di', 'el',
             'en', 'er', 'fa', 'fo', 'ga', 'ha', 'he', 'in', 'is', 'ka', 'la',
             'le', 'li', 'lo', 'ma', 'me', 'mi', 'mo', 'na', 'ne', 'no', 'nu',
             'or', 'pa', 'pe', 'po', 'ra', 're', 'ri', 'ro', 'sa', 'se', 'si',
             'so', 'ta', 'te', 'ti', 'to', 'tu', 'ur', 'va', 've', 'vi', 'wa',
             'we', 'ya', 'zo', 'th', 'st', 'nd', 'ck', 'ng', 'sh', 'ch')


class Vocabulary:
    """Lower-case pseudo-words and numbers, drawn with Zipf-like weights as
    in prose: a few words are frequent, most are rare. No word holds an
    underscore, so no word is a macro or parameter name."""

    def __init__(self, rng, size=4000):
        self.rng = rng
        words = set()
        while len(words) < size:
            if rng.random() < 0.06:
                words.add(str(rng.randrange(0, 100000)))
            else:
                words.add(''.join(rng.choice(SYLLABLES)
                                  for _ in range(rng.choice((1, 2, 2, 2, 3, 3, 4)))))
        self.words = sorted(words)
        rng.shuffle(self.words)
        self.cum_weights = list(itertools.accumulate(
            1.0 / (rank + 1) for rank in range(size)))

    def word(self):
        return self.rng.choices(self.words, cum_weights=self.cum_weights)[0]

    def words_n(self, count):
        return self.rng.choices(self.words, cum_weights=self.cum_weights, k=count)


class Sink:
    """Collects lines and writes them with the chosen line end, counting the
    bytes written, so that a kind can stop at its target size."""

    def __init__(self, out, line_end='\n'):
        self.out = out
        self.line_end = line_end
        self.end_bytes = len(line_end)
        self.pending = []
        self.bytes = 0
        self.lines = 0

    def emit(self, *lines):
        """Each argument is a line, or several separated by '\n'."""
        for line in itertools.chain.from_iterable(text.split('\n') for text in lines):
            self.pending.append(line)
            self.bytes += len(line.encode('utf-8')) + self.end_bytes
            self.lines += 1
        if len(self.pending) > 4096:
            self.flush()

    def flush(self):
        if self.pending:
            self.out.write((self.line_end.join(self.pending) + self.line_end).encode('utf-8'))
            self.pending.clear()


class Conditionals:
    """Open #ifdef/#ifndef groups of a file, so that a kind can open and close
    them as it goes and close every one at the end."""

    def __init__(self, sink, max_depth, comment=None):
        self.sink = sink
        self.max_depth = max_depth
        self.comment = comment    # makes a comment to put after some #ifdef lines
        self.open = []        # for each open group: has it had its #else?
        self.directives = 0

    def step(self, rng, defined_name, undefined_name):
        """Opens, switches or closes one group."""
        if self.open and (len(self.open) == self.max_depth or rng.random() < 0.6):
            if not self.open[-1] and rng.random() < 0.35:
                self.open[-1] = True
                self.sink.emit('#else' if rng.random() < 0.8 else '#else // other case')
            else:
                self.open.pop()
                self.sink.emit('#endif' if rng.random() < 0.8 else '#endif /* group */')
        else:
            taken = rng.random() < 0.8
            if rng.random() < 0.5:
                line = '#ifdef ' + (defined_name() if taken else undefined_name())
            else:
                line = '#ifndef ' + (undefined_name() if taken else defined_name())
            if rng.random() < 0.1:
                line = '  ' + line
            if self.comment and rng.random() < 0.3:
                line += ' ' + self.comment()
            self.sink.emit(line)
            self.open.append(False)
        self.directives += 1

    def close_all(self):
        while self.open:
            self.open.pop()
            self.sink.emit('#endif')
            self.directives += 1


class MacroSet:
    """Object-like and function-like macros whose uses both preprocessors
    expand alike. Bodies use only their own parameters, words, operators and
    macros defined before them; expansion sizes (in tokens) are tracked so
    that nesting cannot blow the output up."""

    MAX_OBJ_TOKENS = 40     # expansion of an object-like macro
    MAX_FN_FIXED = 40       # argument-free part of a function-like expansion
    MAX_FN_COPIES = 3       # how often one argument lands in an expansion

    def __init__(self, rng, vocab, prefix):
        self.rng = rng
        self.vocab = vocab
        self.prefix = prefix
        self.objs = []      # [name, expansion size]
        self.fns = []       # [name, parameter count, fixed size, copies per parameter]
        self.live_objs = []
        self.live_fns = []
        self.used_in_bodies = set()
        self.never_defined = ['%sNONE_%d' % (prefix, k) for k in range(40)]

    # -- definitions --
    def body_literal(self):
        rng = self.rng
        return rng.choice(NO_COMMA_OPS) if rng.random() < 0.3 else self.vocab.word()

    def call_text(self, name, args):
        style = self.rng.random()
        if style < 0.5:
            return name + '(' + ','.join(args) + ')'
        if style < 0.85:
            return name + '( ' + ' , '.join(args) + ' )'
        return name + ' (' + ', '.join(args) + ')'

    def define_obj(self, continued=False):
        rng = self.rng
        index = len(self.objs)
        name = '%sOBJ_%d' % (self.prefix, index)
        while True:
            items, size, refs = [], 0, []
            for position in range(rng.randrange(1, 9)):
                r = rng.random()
                if position and r < 0.2 and self.live_objs:
                    j = rng.choice(self.live_objs)
                    items.append(self.objs[j][0])
                    size += self.objs[j][1]
                    refs.append(('o', j))
                elif position and r < 0.3 and self.live_fns:
                    j = rng.choice(self.live_fns)
                    fn = self.fns[j]
                    items.append(self.call_text(fn[0], self.vocab.words_n(fn[1])))
                    size += fn[2] + sum(fn[3])
                    refs.append(('f', j))
                elif position and r < 0.35:
                    # a group follows an operator, never a macro name
                    items.append(rng.choice(NO_COMMA_OPS))
                    items.append('( %s %s %s )' % (self.vocab.word(), rng.choice(TEXT_OPS),
                                                   self.vocab.word()))
                    size += 6
                else:
                    items.append(self.body_literal())
                    size += 1
            if size <= self.MAX_OBJ_TOKENS:
                break
        self.used_in_bodies.update(refs)
        self.objs.append([name, size])
        self.live_objs.append(index)
        return '#define %s %s' % (name, self.join_body(items, continued))

    def define_fn(self, continued=False):
        rng = self.rng
        index = len(self.fns)
        name = '%sFN_%d' % (self.prefix, index)
        count = rng.choice((1, 2, 2, 2, 3, 3, 4))
        params = ['p_%s%d_%d' % (self.prefix.lower(), index, k + 1) for k in range(count)]
        while True:
            items, fixed, copies, refs = [], 0, [0] * count, []
            pieces = [('p', k) for k in range(count)]
            pieces += [('p', rng.randrange(count)) for _ in range(rng.randrange(0, 2))]
            for _ in range(rng.randrange(1, 6)):
                r = rng.random()
                if r < 0.2 and self.live_objs:
                    pieces.append(('o', rng.choice(self.live_objs)))
                elif r < 0.32 and self.live_fns:
                    pieces.append(('f', rng.choice(self.live_fns)))
                else:
                    pieces.append(('w', None))
            rng.shuffle(pieces)
            for what, which in pieces:
                if items and rng.random() < 0.6:
                    items.append(rng.choice(NO_COMMA_OPS))
                    fixed += 1
                if what == 'p':
                    items.append(params[which])
                    copies[which] += 1
                elif what == 'w':
                    items.append(self.vocab.word())
                    fixed += 1
                elif what == 'o':
                    items.append(self.objs[which][0])
                    fixed += self.objs[which][1]
                    refs.append(('o', which))
                else:
                    inner_name, _, inner_fixed, inner_copies = self.fns[which]
                    args = []
                    fixed += inner_fixed
                    for c in inner_copies:
                        if rng.random() < 0.5:
                            k = rng.randrange(count)
                            args.append(params[k])
                            copies[k] += c
                        else:
                            args.append(self.vocab.word())
                            fixed += c
                    items.append(self.call_text(inner_name, args))
                    refs.append(('f', which))
            if fixed <= self.MAX_FN_FIXED and max(copies) <= self.MAX_FN_COPIES:
                break
        self.used_in_bodies.update(refs)
        self.fns.append([name, count, fixed, copies])
        self.live_fns.append(index)
        return '#define %s(%s) %s' % (name, ','.join(params), self.join_body(items, continued))

    def join_body(self, items, continued):
        """A body on one line, or continued over two or three lines."""
        if not continued or len(items) < 3:
            return ' '.join(items)
        cuts = sorted(self.rng.sample(range(1, len(items)), min(2, len(items) - 1)))
        parts, start = [], 0
        for cut in cuts + [len(items)]:
            parts.append(' '.join(items[start:cut]))
            start = cut
        return ' \\\n    '.join(parts)

    def undef_one(self):
        """#undef of a macro no body uses; it is never used again."""
        rng = self.rng
        if rng.random() < 0.5:
            candidates = [k for k in self.live_objs if ('o', k) not in self.used_in_bodies]
            if len(self.live_objs) > 60 and candidates:
                k = rng.choice(candidates)
                self.live_objs.remove(k)
                return '#undef ' + self.objs[k][0]
        else:
            candidates = [k for k in self.live_fns if ('f', k) not in self.used_in_bodies]
            if len(self.live_fns) > 35 and candidates:
                k = rng.choice(candidates)
                self.live_fns.remove(k)
                return '#undef ' + self.fns[k][0]
        return None

    # -- uses --
    def defined_name(self):
        rng = self.rng
        if self.live_fns and (not self.live_objs or rng.random() < 0.4):
            return self.fns[rng.choice(self.live_fns)][0]
        return self.objs[rng.choice(self.live_objs)][0]

    def undefined_name(self):
        return self.rng.choice(self.never_defined)

    def obj_use(self):
        return self.objs[self.rng.choice(self.live_objs)][0]

    def argument(self, depth, comment=None):
        """One non-empty argument without a top-level comma; comment, when
        given, makes a comment to put inside it now and then."""
        rng = self.rng
        items = []
        for position in range(rng.choice((1, 1, 1, 2, 2, 3))):
            if position:
                items.append(rng.choice(NO_COMMA_OPS))
            r = rng.random()
            if r < 0.55 or not self.live_objs:
                items.append(self.vocab.word())
            elif r < 0.75:
                # what follows is an operator, a ',' or the ')'
                items.append(self.obj_use())
            elif r < 0.88 or depth >= 2 or not self.live_fns:
                inner = [self.vocab.word(), rng.choice(TEXT_OPS), self.vocab.word()]
                if rng.random() < 0.3:
                    inner += [',', self.vocab.word()]
                items.append('( ' + ' '.join(inner) + ' )')
            else:
                items.append(self.fn_use(depth + 1, comment))
        if comment and rng.random() < 0.1:
            items.insert(rng.randrange(len(items) + 1), comment())
        return ' '.join(items)

    def fn_use(self, depth=1, comment=None):
        fn = self.fns[self.rng.choice(self.live_fns)]
        return self.call_text(fn[0], [self.argument(depth, comment) for _ in range(fn[1])])

    def text_tokens(self, count, use_share, obj_share=0.6, comment=None):
        """Count tokens of text, use_share of them macro uses; never ends in
        an object-like use (the caller ends the line with ';')."""
        rng = self.rng
        tokens = []
        for _ in range(count):
            r = rng.random()
            if r >= use_share or not (self.live_objs and self.live_fns):
                tokens.append(self.vocab.word() if rng.random() < 0.8 else rng.choice(TEXT_OPS))
            elif r < use_share * obj_share:
                tokens.append(self.obj_use())
                tokens.append(rng.choice(TEXT_OPS))
            else:
                tokens.append(self.fn_use(1, comment))
        return tokens


# ---------------------------------------------------------------------------
# Pieces of text shared by several kinds

def comment_words(rng, vocab, low, high):
    return ' '.join(rng.choice(('-', '=', ':', '.', ';', '<', '>', '!', '?'))
                    if rng.random() < 0.12 else vocab.word()
                    for _ in range(rng.randrange(low, high)))


def block_comment(rng, vocab, max_lines=3):
    """A block comment on its own lines: one line, several, or the ' * '
    style; it may hold a '//', which means nothing there."""
    count = rng.randrange(1, max_lines + 1)
    if count == 1:
        return ['/* %s */' % comment_words(rng, vocab, 2, 9)]
    if rng.random() < 0.4:
        lines = ['/**' if rng.random() < 0.5 else '/*']
        lines += [' * ' + comment_words(rng, vocab, 2, 10) for _ in range(count - 1)]
        lines.append(' */')
        return lines
    lines = ['/* ' + comment_words(rng, vocab, 2, 9)]
    for _ in range(count - 2):
        lines.append('   ' + comment_words(rng, vocab, 2, 9)
                     + (' // inside' if rng.random() < 0.05 else ''))
    lines.append('   ' + comment_words(rng, vocab, 2, 9) + ' */')
    return lines


def inline_comment(rng, vocab):
    return '/* %s */' % comment_words(rng, vocab, 1, 5)


def sentence(rng, vocab, macros, use_share):
    """A prose sentence: capitalised, commas, a full stop; now and then a
    macro use or a quoted phrase."""
    words = vocab.words_n(rng.randrange(5, 18))
    out = []
    after_macro = False
    for k, word in enumerate(words):
        r = rng.random()
        if macros and r < use_share:
            if rng.random() < 0.7:
                out.append(macros.obj_use())
            else:
                use = macros.fn_use(2)
                if rng.random() < 0.1:
                    # an argument list over two lines
                    use = use.replace(' , ', ' ,\n    ', 1)
                out.append(use)
            after_macro = True
            continue
        if k == 0:
            word = word[:1].upper() + word[1:]
        if r > 0.97:
            word = '"%s %s"' % (word, vocab.word())
        elif r > 0.95 and not after_macro:
            # a '(' right after a macro name would be its argument list
            word = '(%s %s)' % (word, vocab.word())
        after_macro = False
        if k + 1 < len(words) and rng.random() < 0.08:
            word += rng.choice(PROSE_PUNCT)
        out.append(word)
    return ' '.join(out) + rng.choice(('.', '.', '.', '!', '?', ':'))


# ---------------------------------------------------------------------------
# Kinds

def generate_plain(rng, sink, target):
    vocab = Vocabulary(rng)
    macros = MacroSet(rng, vocab, 'TXT_')
    sink.emit('This text is generated for benchmarks; it means nothing.')
    sink.emit('// the terms it uses')
    for _ in range(20):
        sink.emit(macros.define_obj(continued=rng.random() < 0.2))
    for _ in range(5):
        sink.emit(macros.define_fn(continued=rng.random() < 0.2))
    conditionals = Conditionals(sink, 2)
    while sink.bytes < target:
        r = rng.random()
        if r < 0.004:
            conditionals.step(rng, macros.defined_name, macros.undefined_name)
            continue
        if r < 0.03:
            sink.emit('// ' + comment_words(rng, vocab, 3, 14))
        elif r < 0.05:
            sink.emit(*block_comment(rng, vocab))
        elif r < 0.09:
            sink.emit('')
        else:
            line = ' '.join(sentence(rng, vocab, macros, 0.02)
                            for _ in range(rng.randrange(1, 4)))
            if rng.random() < 0.02:
                line += ' ' + inline_comment(rng, vocab)
            sink.emit(line)
    conditionals.close_all()
    return {'conditional directives': conditionals.directives}


def macro_text_line(rng, vocab, macros):
    tokens = macros.text_tokens(rng.randrange(3, 15), 0.3)
    if rng.random() < 0.03:
        tokens.insert(rng.randrange(len(tokens) + 1), inline_comment(rng, vocab))
    line = ' '.join(tokens) + ' ;'
    r = rng.random()
    if r < 0.06:
        line += ' // ' + comment_words(rng, vocab, 1, 10)
    elif r < 0.08:
        line += ' ' + inline_comment(rng, vocab)
    return ('  ' + line) if rng.random() < 0.1 else line


def generate_macro(rng, sink, target):
    vocab = Vocabulary(rng)
    macros = MacroSet(rng, vocab, '')
    sink.emit(' '.join(vocab.words_n(8)) + ' ;')
    sink.emit('// definitions')
    kinds = ['o'] * 130 + ['f'] * 70
    head, rest = kinds[:10], kinds[10:]
    rng.shuffle(rest)
    for what in head + rest:
        continued = rng.random() < 0.05
        sink.emit(macros.define_obj(continued) if what == 'o' else macros.define_fn(continued))
        if rng.random() < 0.1:
            sink.emit(macro_text_line(rng, vocab, macros))
    conditionals = Conditionals(sink, 3)
    undefs = 0
    while sink.bytes < target:
        r = rng.random()
        if r < 0.008:
            conditionals.step(rng, macros.defined_name, macros.undefined_name)
        elif r < 0.0086 and not conditionals.open:
            line = macros.undef_one()
            if line:
                sink.emit(line)
                undefs += 1
        elif r < 0.05:
            sink.emit('// ' + comment_words(rng, vocab, 2, 12))
        elif r < 0.09:
            sink.emit(*block_comment(rng, vocab))
        elif r < 0.1:
            sink.emit('')
        else:
            sink.emit(macro_text_line(rng, vocab, macros))
    conditionals.close_all()
    return {'conditional directives': conditionals.directives, 'undefs': undefs}


def generate_long_lines(rng, sink, target):
    vocab = Vocabulary(rng)
    macros = MacroSet(rng, vocab, 'LL_')
    sink.emit(' '.join(vocab.words_n(8)) + ' ;')
    for k in range(60):
        sink.emit(macros.define_obj() if k % 3 or k < 6 else macros.define_fn())
    conditionals = Conditionals(sink, 2)
    longest = 0
    while sink.bytes < target:
        r = rng.random()
        if r < 0.04:
            conditionals.step(rng, macros.defined_name, macros.undefined_name)
            continue
        if r < 0.09 and not conditionals.open:
            sink.emit(macros.define_obj())
            continue
        length = rng.randrange(16 * 1024, 60 * 1024)
        pieces, size = [], 0
        while True:
            tokens = macros.text_tokens(64, 0.15)
            if rng.random() < 0.2:
                tokens.append(inline_comment(rng, vocab))
            piece = ' '.join(tokens)
            if pieces and size + len(piece) + 1 > length:
                break
            pieces.append(piece)
            size += len(piece) + 1
        line = ' '.join(pieces) + ' ;'
        longest = max(longest, len(line))
        sink.emit(line)
    conditionals.close_all()
    return {'longest line': longest}


def generate_comment_heavy(rng, sink, target):
    vocab = Vocabulary(rng)
    macros = MacroSet(rng, vocab, 'CM_')
    sink.emit('// comments, mostly')
    for k in range(40):
        line = macros.define_obj() if k % 4 or k < 4 else macros.define_fn()
        if rng.random() < 0.3:
            line += ' /* %s */' % comment_words(rng, vocab, 1, 6)
        elif rng.random() < 0.2:
            line += ' // ' + comment_words(rng, vocab, 1, 6)
        sink.emit(line)

    def spanning_comment():
        lines = ['/* ' + comment_words(rng, vocab, 1, 5)]
        lines += ['   ' + comment_words(rng, vocab, 1, 8) for _ in range(rng.randrange(1, 3))]
        return '\n'.join(lines) + ' */'

    def directive_comment():
        if rng.random() < 0.5:
            return inline_comment(rng, vocab)
        return '// ' + comment_words(rng, vocab, 1, 5)

    conditionals = Conditionals(sink, 2, directive_comment)
    while sink.bytes < target:
        r = rng.random()
        if r < 0.02:
            conditionals.step(rng, macros.defined_name, macros.undefined_name)
            continue
        if r < 0.45:
            sink.emit(*block_comment(rng, vocab, 8))
        elif r < 0.6:
            sink.emit('// ' + comment_words(rng, vocab, 3, 16))
        else:
            tokens = []
            for _ in range(rng.randrange(3, 10)):
                t = rng.random()
                if t < 0.1:
                    tokens.append(macros.obj_use())
                    tokens.append(rng.choice(TEXT_OPS))
                elif t < 0.18:
                    fn = macros.fns[rng.choice(macros.live_fns)]
                    between = inline_comment(rng, vocab) if rng.random() < 0.5 else spanning_comment()
                    args = [macros.argument(2, lambda: inline_comment(rng, vocab))
                            for _ in range(fn[1])]
                    tokens.append('%s %s ( %s )' % (fn[0], between, ' , '.join(args)))
                elif t < 0.3:
                    tokens.append(inline_comment(rng, vocab))
                elif t < 0.36:
                    tokens.append(spanning_comment())
                else:
                    tokens.append(vocab.word() if rng.random() < 0.8 else rng.choice(TEXT_OPS))
            line = ' '.join(tokens) + ' ;'
            if rng.random() < 0.5:
                line += ' // ' + comment_words(rng, vocab, 2, 10)
            sink.emit(line)
    conditionals.close_all()
    return {'conditional directives': conditionals.directives}


def generate_deep_nesting(rng, sink, target):
    vocab = Vocabulary(rng)
    sink.emit(' '.join(vocab.words_n(8)) + ' ;')
    # levels[k]: nesting levels one use of D_k costs this preprocessor between
    # its name and its first parameter's value (the expansion and the value,
    # and as much again for a wrapping use), so that no chain meets the
    # preprocessor's nesting bound of 256 levels.
    names, counts, levels = [], [], []
    for k in range(60):
        name = 'D_%d' % k
        count = 1 if rng.random() < 0.7 else 2
        params = ['p_d%d_%d' % (k, i + 1) for i in range(count)]
        first = params[0]
        plain = [k for k in range(len(names)) if levels[k] == 2 and counts[k] == 1]
        if plain and rng.random() < 0.3:
            inner = rng.choice(plain)
            first = '%s( %s )' % (names[inner], first)
            levels.append(4)
        else:
            levels.append(2)
        items = vocab.words_n(rng.randrange(1, 3)) + [rng.choice(('<', '[', '{', '+'))]
        items += [first] + [rng.choice(('>', ']', '}', '-'))] + params[1:]
        sink.emit('#define %s(%s) %s' % (name, ','.join(params), ' '.join(items)))
        names.append(name)
        counts.append(count)
    sink.emit('// chains')
    deepest = 0
    while sink.bytes < target:
        r = rng.random()
        if r < 0.05:
            sink.emit('// ' + comment_words(rng, vocab, 2, 10))
            continue
        depth = rng.randrange(8, 49)
        chain, budget = [], 200
        for _ in range(depth):
            k = rng.randrange(len(names))
            if levels[k] > budget:
                break
            budget -= levels[k]
            chain.append(k)
        deepest = max(deepest, len(chain))
        opening = ''.join('%s( ' % names[k] for k in chain)
        closing = ''.join(' )' if counts[k] == 1 else ' , %s )' % vocab.word()
                          for k in reversed(chain))
        leaf = ' '.join(vocab.words_n(rng.randrange(1, 4)))
        if rng.random() < 0.2:
            leaf = '( %s + %s )' % (leaf, vocab.word())
        sink.emit('%s = %s%s%s ;' % (vocab.word(), opening, leaf, closing))
    return {'deepest chain': deepest}


def generate_many_macros(rng, sink, target, definitions):
    vocab = Vocabulary(rng)
    sink.emit('// %d definitions, then text that uses them' % definitions)
    sink.emit('')
    for k in range(definitions):
        if k % 2:
            sink.emit('#define M_%d(v_) %s v_ %s' % (k, vocab.word(), vocab.word()))
        else:
            sink.emit('#define M_%d %s' % (k, ' '.join(vocab.words_n(rng.randrange(1, 4)))))
    # the text is at least as long as the definitions, so that the uses and
    # not the table's construction take most of the time
    end = max(target, 2 * sink.bytes)
    uses = 0
    while sink.bytes < end:
        tokens = []
        for _ in range(rng.randrange(4, 16)):
            if rng.random() < 0.4:
                k = rng.randrange(definitions)
                tokens.append('M_%d( %s )' % (k, vocab.word()) if k % 2 else 'M_%d' % k)
                uses += 1
            else:
                tokens.append(vocab.word())
        sink.emit(' '.join(tokens) + ' ;')
    return {'definitions': definitions, 'uses': uses}


# Localised phrases, in scripts that take two to three bytes a character in
# UTF-8; no comma, apostrophe, quote or parenthesis in them.
PHRASES = {
    'fr': ('Fichier introuvable', 'Enregistrer sous', 'Paramètres avancés',
           'Échec du chargement', 'Créer un élément', 'Aperçu à l’écran',
           'Déjà ouvert', 'Préférences générales', 'Fenêtre précédente',
           'Sélectionner une région', 'Mise à jour réussie'),
    'de': ('Datei öffnen', 'Größe ändern', 'Schließen', 'Einstellungen übernehmen',
           'Änderungen verwerfen', 'Überschreiben', 'Zurück zur Übersicht',
           'Straßenkarte', 'Bitte wählen Sie eine Ebene', 'Fehler beim Öffnen'),
    'es': ('Configuración', 'Añadir elemento', 'Año', 'Diseño de página',
           'Está seguro', 'Contraseña incorrecta', 'Acción no válida', 'Menú principal'),
    'pl': ('Zapisz zmiany', 'Błąd połączenia', 'Usuń zaznaczenie', 'Wyjście',
           'Źródło danych', 'Żółta ścieżka', 'Ładowanie zakończone'),
    'cs': ('Uložit soubor', 'Nastavení', 'Přidat vrstvu', 'Chyba při čtení',
           'Obnovit výchozí', 'Žádná data'),
    'ru': ('Открыть файл', 'Сохранить как', 'Не удалось загрузить ресурс',
           'Настройки', 'Выход', 'Удалить выбранное', 'Ошибка чтения',
           'Новый уровень', 'Подтвердите действие', 'Загрузка завершена'),
    'uk': ('Зберегти зміни', 'Відкрити теку', 'Налаштування мови',
           'Помилка з’єднання', 'Їжак і ґанок'),
    'el': ('Αποθήκευση', 'Άνοιγμα αρχείου', 'Ρυθμίσεις', 'Σφάλμα φόρτωσης',
           'Έξοδος', 'Επιλογή περιοχής'),
    'zh': ('打开文件', '另存为', '无法加载资源', '设置', '退出', '删除所选内容',
           '读取错误', '新建关卡', '请确认操作', '加载完成', '界面语言'),
    'ja': ('ファイルを開く', '名前を付けて保存', '設定', '終了', 'リソースを読み込めません',
           '選択を削除', '新しいレベル', '読み込みが完了しました', 'よろしいですか'),
    'ko': ('파일 열기', '다른 이름으로 저장', '설정', '종료', '리소스를 불러올 수 없습니다',
           '선택 삭제', '새 레벨', '불러오기 완료'),
}
PHRASE_GLUE = (' ', ' — ', ': ', ' · ', ' … ', '，', '、', ' » ', ' « ')


def generate_non_ascii(rng, sink, target):
    vocab = Vocabulary(rng)
    languages = sorted(PHRASES)
    sink.emit('// localised strings: %s' % ' '.join(languages))

    def phrase(lang, glue=True):
        parts = [rng.choice(PHRASES[lang]) for _ in range(rng.randrange(1, 4))]
        if not glue:
            return ' '.join(parts)
        text = parts[0]
        for part in parts[1:]:
            text += rng.choice(PHRASE_GLUE) + part
        return text

    titles = []
    for lang in languages:
        name = 'TITLE_%s' % lang.upper()
        sink.emit('#define %s "%s"' % (name, phrase(lang)))
        titles.append(name)
    sink.emit('#define ENTRY(k,s) k = s ;')
    sink.emit('#define LABEL(s) [ s ]')
    sink.emit('#define PAIR(a,b) { a | b }')
    while sink.bytes < target:
        lang = rng.choice(languages)
        key = '%s_%s' % (vocab.word(), lang)
        r = rng.random()
        if r < 0.04:
            sink.emit('// %s: %s' % (lang, phrase(lang)))
        elif r < 0.06:
            sink.emit('/* %s' % phrase(lang), '   %s */' % phrase(rng.choice(languages)))
        elif r < 0.1:
            sink.emit('ENTRY( %s , "%s" )' % (key, phrase(lang, glue=False)))
        elif r < 0.14:
            sink.emit('%s = LABEL( "%s" ) %s ;' % (key, phrase(lang, glue=False),
                                                  rng.choice(titles)))
        elif r < 0.17:
            sink.emit('%s = PAIR( "%s" , "%s" ) ;' % (key, phrase(lang, glue=False),
                                                     phrase(rng.choice(languages), glue=False)))
        else:
            sink.emit('%s = "%s" ;' % (key, phrase(lang)))
    return {}


# ---------------------------------------------------------------------------
# The include trees

INCLUDE_FILE_BYTES = (400, 3000)     # the size of one small file
INCLUDE_LEVEL_SHARES = (0.04, 0.12, 0.24, 0.60)

GUARDED_MIN_FILES = 2000
GUARDED_FILE_BYTES = 2048            # the mean size of a header, past the minimum count
GUARDED_LEVEL_SHARES = (0.02, 0.06, 0.14, 0.28, 0.50)
GUARDED_FAN_OUT = (3, 10)            # includes per header above the last level
GUARDED_AGAIN_SHARE = 0.25           # of all headers, included once more by main.txt


def tree_levels(rng, count, shares, fan_out):
    """Files 0..count-1 in levels of the given shares; file k of level L
    includes fan_out (a range) files of level L+1 and, now and then, one
    further down; every file below level 0 is included by at least one file
    of the level above. Returns the levels' bounds, each file's level and
    each file's list of children (with repeats, in drawing order)."""
    bounds, start = [], 0
    for share in shares:
        end = min(count, start + max(1, int(round(share * count))))
        bounds.append((start, end))
        start = end
    bounds[-1] = (bounds[-1][0], count)
    level_of = [0] * count
    for level, (lo, hi) in enumerate(bounds):
        for k in range(lo, hi):
            level_of[k] = level
    children = [[] for _ in range(count)]
    for k in range(count):
        level = level_of[k]
        if level + 1 < len(bounds):
            lo, hi = bounds[level + 1]
            children[k] = [rng.randrange(lo, hi) for _ in range(rng.randrange(*fan_out))]
            if level + 2 < len(bounds) and rng.random() < 0.25:
                children[k].append(rng.randrange(bounds[level + 2][0], count))
    included = set(itertools.chain.from_iterable(children))
    for k in range(bounds[0][1], count):
        if k not in included:
            lo, hi = bounds[level_of[k] - 1]
            children[rng.randrange(lo, hi)].append(k)
    return bounds, level_of, children


class TreeText:
    """The macros and text lines of the files of an include tree: every file
    defines its own macros (names PREFIXnnnnn_m and PREFIXnnnnn_F), and its
    text uses them and those of the files it has included so far."""

    def __init__(self, rng, vocab, count, prefix):
        self.rng = rng
        self.vocab = vocab
        self.own = []
        for k in range(count):
            macros = []
            for m in range(rng.randrange(1, 4)):
                macros.append(('%s%05d_%d' % (prefix, k, m), 0,
                               ' '.join(vocab.words_n(rng.randrange(1, 5)))))
            if rng.random() < 0.5:
                name = '%s%05d_F' % (prefix, k)
                macros.append((name, 1, '%s < p_%s%d > %s' % (vocab.word(), prefix.lower(), k,
                                                            vocab.word())))
            self.own.append(macros)
        self.param_prefix = 'p_' + prefix.lower()

    def definitions(self, k):
        """The definition lines of file k's own macros, and their (name,
        parameter count) pairs."""
        lines, known = [], []
        for name, params, body in self.own[k]:
            if params:
                lines.append('#define %s(%s%d) %s' % (name, self.param_prefix, k, body))
            else:
                lines.append('#define %s %s' % (name, body))
            known.append((name, params))
        return lines, known

    def known_of(self, k):
        return [(name, params) for name, params, _ in self.own[k]]

    def use(self, macro):
        if macro[1]:
            return '%s( %s %s )' % (macro[0], self.vocab.word(), self.rng.choice(NO_COMMA_OPS))
        return macro[0] + ' ' + self.rng.choice(TEXT_OPS)

    def text_line(self, known):
        rng, vocab = self.rng, self.vocab
        tokens = []
        for _ in range(rng.randrange(4, 14)):
            if known and rng.random() < 0.15:
                tokens.append(self.use(rng.choice(known)))
            else:
                tokens.append(vocab.word() if rng.random() < 0.8 else rng.choice(TEXT_OPS))
        return ' '.join(tokens) + ' ;'

    def fill(self, lines, known, children, size, path):
        """Appends to lines, the start of a file, the includes of children
        (in a shuffled order) among comments and text lines until the file
        is size bytes long; known grows by the macros of each child."""
        rng = self.rng
        pending = list(children)
        rng.shuffle(pending)
        length = sum(len(line) + 1 for line in lines)
        while length < size or pending:
            r = rng.random()
            if pending and (r < 0.3 or length >= size):
                child = pending.pop()
                line = '#include "%s"' % path(child)
                known.extend(self.known_of(child))
            elif r < 0.36:
                line = '// ' + comment_words(rng, self.vocab, 2, 10)
            else:
                line = self.text_line(known)
            lines.append(line)
            length += len(line) + 1

    def include_all(self, lines, files, path):
        """Appends the includes of files, in order, to lines, a text line
        after some of them and after the last."""
        known = []
        for k in files:
            lines.append('#include "%s"' % path(k))
            known.extend(self.known_of(k))
            if self.rng.random() < 0.3:
                lines.append(self.text_line(known))
        lines.append(self.text_line(known))


def write_file(folder, name, lines):
    text = '\n'.join(lines) + '\n'
    full = os.path.join(folder, name)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)
    return len(text.encode('utf-8'))


def generate_include_heavy(rng, folder, target):
    vocab = Vocabulary(rng)
    count = max(8, int(round(target / (sum(INCLUDE_FILE_BYTES) / 2.0))))
    # the levels: file k of level L includes files of level L+1 and now and
    # then one further down; level 0 is what main.txt includes
    bounds, _, children = tree_levels(rng, count, INCLUDE_LEVEL_SHARES, (1, 5))

    def path(k):
        return 'inc/g%03d/f%05d.h' % (k // 64, k)

    tree = TreeText(rng, vocab, count, 'INC')
    total = 0
    written = 0
    for k in range(count):
        size = rng.randrange(*INCLUDE_FILE_BYTES)
        guard = 'INC%05d_H' % k
        lines = ['// %s: %s' % (path(k), comment_words(rng, vocab, 2, 8)),
                 '#ifndef ' + guard, '#define ' + guard]
        definitions, known = tree.definitions(k)
        lines += definitions
        tree.fill(lines, known, children[k], size, path)
        lines.append('#endif')
        total += write_file(folder, path(k), lines)
        written += 1
    main_lines = ['// main: includes the tree, and a fifth of it a second time', '']
    tops = list(range(bounds[0][0], bounds[0][1]))
    again = rng.sample(range(written), max(1, written // 5))
    tree.include_all(main_lines, tops + again, path)
    total += write_file(folder, 'main.txt', main_lines)
    return {'bytes': total, 'files': written + 1, 'includes in main': len(tops) + len(again)}


def generate_guarded_tree(rng, folder, target):
    """A tree of headers that are each wholly one guard, included many times
    over: everything but the first inclusion of a header is skipped text."""
    vocab = Vocabulary(rng)
    count = max(GUARDED_MIN_FILES, int(round(target / GUARDED_FILE_BYTES)))
    mean_size = max(1, target // count)
    bounds, _, children = tree_levels(rng, count, GUARDED_LEVEL_SHARES, GUARDED_FAN_OUT)

    # one folder, beside main.txt: this preprocessor looks a name up in the
    # main file's folder first, the peers in the including file's, so that
    # every tool finds every header at its first try
    def path(k):
        return 'h%05d.h' % k

    tree = TreeText(rng, vocab, count, 'GT')
    total = 0
    includes = 0
    for k in range(count):
        size = rng.randrange(mean_size // 2, mean_size * 3 // 2 + 1)
        guard = 'GT%05d_H' % k
        # before the guard: a comment or a blank line, never a directive on
        # the first line (a directive to cpp, text to this preprocessor)
        r = rng.random()
        if r < 0.4:
            lines = ['// %s: %s' % (path(k), comment_words(rng, vocab, 2, 8))]
        elif r < 0.6:
            lines = ['']
        elif r < 0.8:
            lines = ['/* %s' % comment_words(rng, vocab, 2, 8),
                     '   %s */' % comment_words(rng, vocab, 2, 8), '']
        else:
            lines = ['// ' + comment_words(rng, vocab, 2, 8), '',
                     '// ' + comment_words(rng, vocab, 2, 8)]
        lines += ['#ifndef ' + guard, '#define ' + guard]
        definitions, known = tree.definitions(k)
        lines += definitions
        if rng.random() < 0.1:
            # a conditional inside the guard, so that the guard's #endif is
            # not the first one of the file
            own = known[0][0]
            lines += ['#ifdef ' + own, tree.text_line(known), '#else',
                      tree.text_line(known), '#endif']
        includes += len(children[k])
        tree.fill(lines, known, children[k], size, path)
        r = rng.random()
        lines.append('#endif' if r < 0.6 else '#endif // ' + guard if r < 0.8
                     else '#endif /* %s */' % guard)
        # after the guard: nothing, blank lines or a comment
        r = rng.random()
        if r < 0.15:
            lines += ['']
        elif r < 0.3:
            lines += ['', '// end of %s' % path(k)]
        elif r < 0.4:
            lines += ['/* %s */' % comment_words(rng, vocab, 2, 8), '']
        total += write_file(folder, path(k), lines)
    main_lines = ['// main: includes the tree, then a share of its headers once more', '']
    tops = list(range(bounds[0][0], bounds[0][1]))
    again = rng.sample(range(count), max(1, int(count * GUARDED_AGAIN_SHARE)))
    tree.include_all(main_lines, tops + again, path)
    total += write_file(folder, 'main.txt', main_lines)
    includes += len(tops) + len(again)
    return {'bytes': total, 'files': count + 1, 'includes': includes,
            're-inclusions': includes - count}


# ---------------------------------------------------------------------------

def main(argv):
    parser = argparse.ArgumentParser(
        prog='prepro_corpus.py', add_help=False, usage=__doc__.split('\n\n')[1])
    parser.add_argument('kind', nargs='?')
    parser.add_argument('size', nargs='?', type=float)
    parser.add_argument('out', nargs='?')
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--defs', type=int, default=100000)
    parser.add_argument('--list', action='store_true')
    parser.add_argument('-h', '--help', action='store_true')
    args = parser.parse_args(argv[1:])
    if args.help:
        sys.stdout.write(__doc__)
        return 0
    if args.list:
        print('\n'.join(KINDS))
        return 0
    if args.kind not in KINDS or args.size is None or args.size <= 0 or not args.out \
            or args.defs < 1:
        sys.stderr.write(__doc__)
        return 2
    target = int(args.size * MIB)
    # a string seed is hashed the same way in every run and on every machine
    # crlf is the plain text with other line ends, byte for byte
    rng = random.Random('%s:%d' % ('plain' if args.kind == 'crlf' else args.kind, args.seed))
    if args.kind in FOLDER_KINDS:
        if args.out == '-' or (os.path.exists(args.out) and
                               (not os.path.isdir(args.out) or os.listdir(args.out))):
            sys.stderr.write('prepro_corpus.py: %s writes a folder; '
                             "'%s' must be a new or empty folder\n" % (args.kind, args.out))
            return 2
        os.makedirs(args.out, exist_ok=True)
        if args.kind == 'include-heavy':
            facts = generate_include_heavy(rng, args.out, target)
            sys.stderr.write('%s: %d bytes in %d files, %d includes in main.txt\n'
                             % (args.out, facts['bytes'], facts['files'], facts['includes in main']))
        else:
            facts = generate_guarded_tree(rng, args.out, target)
            sys.stderr.write('%s: %d bytes in %d files, %d includes, %d of them re-inclusions\n'
                             % (args.out, facts['bytes'], facts['files'], facts['includes'],
                                facts['re-inclusions']))
        return 0
    out = sys.stdout.buffer if args.out == '-' else open(args.out, 'wb')
    try:
        sink = Sink(out, '\r\n' if args.kind == 'crlf' else '\n')
        if args.kind in ('plain', 'crlf'):
            facts = generate_plain(rng, sink, target)
        elif args.kind == 'macro':
            facts = generate_macro(rng, sink, target)
        elif args.kind == 'long-lines':
            facts = generate_long_lines(rng, sink, target)
        elif args.kind == 'comment-heavy':
            facts = generate_comment_heavy(rng, sink, target)
        elif args.kind == 'deep-nesting':
            facts = generate_deep_nesting(rng, sink, target)
        elif args.kind == 'many-macros':
            facts = generate_many_macros(rng, sink, target, args.defs)
        else:
            facts = generate_non_ascii(rng, sink, target)
        sink.flush()
    finally:
        if out is not sys.stdout.buffer:
            out.close()
    details = ''.join(', %s %s' % (value, key) for key, value in facts.items())
    sys.stderr.write('%s: %d bytes, %d lines%s\n' % (args.out, sink.bytes, sink.lines, details))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
