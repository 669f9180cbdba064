'use strict';
// The overview of the nodes, asked for once a second while the page is in view, and the chosen
// node's screen in xterm.js, fed over a WebSocket from the node's console; while a node is
// watched only its own row is asked for, so the other nodes are not woken. Keys typed here go to
// the node only when the server was started to allow them; its token came with the page's first
// address and goes on in a cookie the server set, never in an address of the page's.
const params = new URLSearchParams(location.search);
const note = document.getElementById('note');
const every = document.getElementById('every');

// The PC's sixteen text colours, so that the screen looks as it does on the sysop's console.
const theme = {
  background: '#000000', foreground: '#aaaaaa', cursor: '#aaaaaa',
  black: '#000000', red: '#aa0000', green: '#00aa00', yellow: '#aa5500',
  blue: '#0000aa', magenta: '#aa00aa', cyan: '#00aaaa', white: '#aaaaaa',
  brightBlack: '#555555', brightRed: '#ff5555', brightGreen: '#55ff55', brightYellow: '#ffff55',
  brightBlue: '#5555ff', brightMagenta: '#ff55ff', brightCyan: '#55ffff', brightWhite: '#ffffff',
};
const term = new Terminal({
  cols: 80, rows: 25, scrollback: 0, theme, fontFamily: 'monospace', fontSize: 16,
  drawBoldTextInBrightColors: true, cursorBlink: false,
});
term.open(document.getElementById('screen'));

let socket = null;
let watching = null;
let keysAllowed = false;
let lastData = 0;

function cell(text) {
  const td = document.createElement('td');
  td.textContent = text;
  return td;
}

function minutes(seconds) {
  if (seconds === undefined || seconds === '') return '';
  const n = Number(seconds);
  return Math.floor(n / 60) + ':' + String(n % 60).padStart(2, '0');
}

function describe(state) {
  if (state === 'stale') return 'stale socket, no node';
  if (state === 'silent') return 'not answering';
  if (state === 'foreign') return 'another user listens here, not the node';
  return state;
}

function row(n) {
  const tr = document.createElement('tr');
  tr.className = 'node' + (n.id === watching ? ' chosen' : '');
  tr.dataset.id = n.id;
  if (n.state === 'answered') {
    const place = (n.chat === 'yes' ? 'chat, ' : '') + n.place;
    for (const t of [n.node, n.player, place, n.idle + 's', minutes(n.left), n.line]) {
      tr.appendChild(cell(t));
    }
  } else {
    tr.appendChild(cell(n.socket));
    const td = cell(describe(n.state));
    td.colSpan = 5;
    tr.appendChild(td);
  }
  tr.onclick = () => watch(n.id);
  return tr;
}

async function refresh() {
  if (document.hidden) return;
  try {
    const only = watching !== null;
    const reply = await fetch(only ? 'nodes?node=' + encodeURIComponent(watching) : 'nodes',
      { cache: 'no-store' });
    if (!reply.ok) throw new Error('HTTP ' + reply.status);
    const data = await reply.json();
    keysAllowed = data.keys;
    if (watching !== null && note.textContent.startsWith('Watching node')) {
      note.textContent = watching_text(watching);
    }
    const body = document.querySelector('#nodes tbody');
    if (!only) {
      body.replaceChildren(...data.nodes.map(row));
      return;
    }
    // The watched node's row anew; the others stay as last seen, marked as not asked.
    for (const tr of body.children) {
      tr.classList.toggle('unasked', tr.dataset.id !== watching);
      tr.classList.toggle('chosen', tr.dataset.id === watching);
    }
    for (const n of data.nodes) {
      const old = [...body.children].find((tr) => tr.dataset.id === n.id);
      if (old) old.replaceWith(row(n)); else body.appendChild(row(n));
    }
  } catch (e) {
    note.textContent = 'The server does not answer: ' + e.message;
  }
}

function watching_text(id) {
  return 'Watching node ' + id + (keysAllowed ? '; keys typed here go to it.' : '.');
}

function watch(id) {
  if (socket) socket.close();
  watching = id;
  every.hidden = false;
  term.reset();
  const scheme = location.protocol === 'https:' ? 'wss://' : 'ws://';
  const ws = new WebSocket(scheme + location.host + '/ws/' + encodeURIComponent(id));
  socket = ws;
  ws.binaryType = 'arraybuffer';
  ws.onmessage = (e) => {
    // Text is the server's word about the screen (the sysop's console has the node, ...).
    if (typeof e.data === 'string') {
      note.textContent = e.data || watching_text(id);
      return;
    }
    lastData = Date.now();
    term.write(new Uint8Array(e.data));
  };
  ws.onclose = () => {
    if (socket === ws) note.textContent = 'Node ' + id + ': the screen has closed. ' + note.textContent;
  };
  note.textContent = watching_text(id);
  refresh();
}

function stop_watching() {
  if (socket) socket.close();
  socket = null;
  watching = null;
  every.hidden = true;
  term.reset();
  note.textContent = 'Click a node to watch its screen.';
  refresh();
}
every.onclick = stop_watching;
document.addEventListener('visibilitychange', refresh);

term.onData((data) => {
  if (keysAllowed && socket && socket.readyState === WebSocket.OPEN) {
    socket.send(new TextEncoder().encode(data));
  }
});

// The terminal's own cells, row by row: each cell's text, colours and boldness.
function cells() {
  const buffer = term.buffer.active;
  const rows = [];
  for (let y = 0; y < term.rows; ++y) {
    const line = buffer.getLine(y);
    const row = [];
    for (let x = 0; x < term.cols; ++x) {
      const c = line.getCell(x);
      row.push({
        ch: c.getChars() || ' ',
        fg: c.isFgDefault() ? -1 : c.getFgColor(),
        bg: c.isBgDefault() ? -1 : c.getBgColor(),
        bold: c.isBold() ? 1 : 0,
      });
    }
    rows.push(row);
  }
  return rows;
}
window.velmarroCells = cells;
window.velmarroTerminal = term;

refresh();
setInterval(refresh, 1000);
const first = params.get('node');
if (first) watch(first);
// With ?dump the cells are written into the page once the screen has been quiet for a second,
// for a browser that prints the page (chromium --dump-dom).
if (params.has('dump')) {
  const dumper = setInterval(() => {
    if (lastData === 0 || Date.now() - lastData < 1000) return;
    term.write('', () => {
      const dump = document.getElementById('dump');
      dump.textContent = JSON.stringify({ keys: keysAllowed, cells: cells() });
      dump.hidden = false;
    });
    clearInterval(dumper);
  }, 100);
}
