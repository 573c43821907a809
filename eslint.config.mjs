// Lints the page's script as the browser runs it: the files of web/page joined
// in the order web/shell.html lists them, one classic script. Linting the
// joined script lets the rules see every top-level name of every file, so a
// name used in one file and declared in another is neither undefined nor
// unused, and a name declared in two files (which stops the page at load) is
// caught. Each finding names its file and line in web/page.
import fs from 'node:fs';
import path from 'node:path';

// The one file whose top level may declare names the script changes later.
const STATE_FILE = 'page/state.js';
const SCRIPT_TAG = /^<script src="(page\/[a-z_]+\.js)"><\/script>$/;

// The joined script, and where each of its files begins in it and in the shell.
function joinScripts(shellText, shellPath) {
  const webDir = path.dirname(shellPath);
  const parts = [];
  let text = '';
  let line = 1;
  shellText.split('\n').forEach((shellLineText, index) => {
    const tag = shellLineText.match(SCRIPT_TAG);
    if (!tag) return;
    const source = fs.readFileSync(path.join(webDir, tag[1]), 'utf8');
    if (text !== '') {
      text += '\n';
      line += 1;
    }
    parts.push({ file: tag[1], firstLine: line, shellLine: index + 1 });
    text += source;
    line += source.split('\n').length - 1;
  });
  return { text, parts };
}

const joined = new Map();

// Findings on the joined script are reported at the shell's tag of the file
// they fall in, their text naming that file's own line and column.
const pageProcessor = {
  meta: { name: 'hostloom-page' },
  preprocess(text, filename) {
    const script = joinScripts(text, filename);
    joined.set(filename, script);
    return [{ text: script.text, filename: 'page.js' }];
  },
  postprocess(messageLists, filename) {
    const { parts } = joined.get(filename);
    joined.delete(filename);
    return messageLists.flat().flatMap((message) => {
      const part = parts.findLast((p) => p.firstLine <= message.line) ?? parts[0];
      if (message.ruleId === 'no-restricted-syntax' && part.file === STATE_FILE) return [];
      const at = `${part.file}:${message.line - part.firstLine + 1}:${message.column}`;
      const { fix, suggestions, endLine, endColumn, ...rest } = message;
      return [{ ...rest, line: part.shellLine, column: 1, message: `${at}: ${message.message}` }];
    });
  },
  supportsAutofix: false,
};

// What the browser gives the page, and the chart library's one name.
const pageGlobals = Object.fromEntries(
  [
    'window', 'document', 'console', 'fetch', 'WebSocket', 'setTimeout', 'requestAnimationFrame',
    'localStorage', 'URL', 'Blob', 'echarts',
  ].map((name) => [name, 'readonly']),
);

export default [
  { files: ['web/shell.html'], processor: pageProcessor },
  {
    files: ['web/shell.html/*.js'],
    languageOptions: { ecmaVersion: 2023, sourceType: 'script', globals: pageGlobals },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // Misspelt names and names of a file that is not joined in.
      'no-undef': 'error',
      // The same top-level name in two files, which stops the page at load.
      'no-redeclare': ['error', { builtinGlobals: true }],
      // Dead code: every top-level name is used by the page itself, even those
      // the tests also read.
      'no-unused-vars': ['error', { vars: 'all', args: 'after-used', caughtErrors: 'none' }],
      // Values from the network arrive as strings, numbers and null alike.
      eqeqeq: 'error',
      // One script shares one scope: only the state section's names change.
      'prefer-const': 'error',
      'no-var': 'error',
      // A local that hides one of the page's globals reads as the global.
      'no-shadow': ['error', { builtinGlobals: false, hoist: 'functions' }],
      'no-implicit-coercion': ['error', { allow: ['!!'] }],
      'no-unreachable': 'error',
      'no-dupe-keys': 'error',
      'no-self-assign': 'error',
      'no-unused-expressions': 'error',
      'no-constant-condition': ['error', { checkLoops: false }],
      // Every global the script changes is declared in state.js, beside the
      // others, so one file says what the page's state is (reported for
      // every file but that one).
      'no-restricted-syntax': [
        'error',
        {
          selector: "Program > VariableDeclaration[kind='let']",
          message: 'a top-level let belongs in state.js, with the page\'s other changing globals',
        },
      ],
    },
  },
];
