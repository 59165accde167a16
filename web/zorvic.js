// The page's front end: pacing, picture, sound, keys, gamepads, files and
// storage around the machine module (zorvic-machine.js), and the script
// interface window.zorvic. The machine itself runs in the module; this
// script only tells it what to do and shows what it gives back.
'use strict';

(function () {
  const W = 320, H = 200;                // the normal picture
  const SW = 640, SH = 480;              // the scanline picture
  const FRAME_RATE = 60;                 // the console's display rate
  const SAMPLE_RATE = 20000;             // the sound generator's samples a second
  const MAX_CART = 8192;                 // the largest cartridge image
  const LATE_FRAMES = 4;                 // more frames due than this: the page fell behind, no catching up
  const SAMPLE_LOG_LIMIT = 1 << 24;      // samples() keeps the first 16 777 216 (about 14 minutes)
  const SOUND_AHEAD = 0.05;              // seconds between a buffer's rendering and its playing
  const SOUND_MAX_AHEAD = 0.5;           // a queue longer than this is dropped, not played late
  const RUN_CHUNK = 600;                 // runFrames runs at most this many frames between takes of the samples
  const STORE = 'zorvic:';               // prefix of the page's storage keys
  const BIOS_FILE = 'zorvicrom.bin', DEMO_FILE = 'demo.bin';

  // The browser's keys (KeyboardEvent.code, the key's place, as the window
  // reads its keys) to the machine's key names: the window's mapping.
  const MACHINE_KEYS = {
    Space: 'Space', Enter: 'Enter', NumpadEnter: 'Enter', Backspace: 'Backspace', Slash: 'Slash',
    Minus: 'Minus', NumpadMultiply: 'Asterisk', Semicolon: 'Colon', Equal: 'Equals', Period: 'Stop',
    NumpadAdd: 'PadPlus', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
    ShiftRight: 'RShift', Escape: 'Esc', F4: 'F4',
    F5: 'F5', F8: 'F5',  // the CPU reset; a browser may keep F5 for reloading the page
  };
  for (let i = 0; i < 10; i++) MACHINE_KEYS['Digit' + i] = String(i);
  for (let c = 65; c <= 90; c++) MACHINE_KEYS['Key' + String.fromCharCode(c)] = String.fromCharCode(c);
  // Rewind while held: the window's F6, and F7 for it (browsers keep F6
  // for the address bar).
  const REWIND_KEYS = { F6: true, F7: true };
  // The page's own keys: the window's F2, F3 and F12, F9 for F12 (which a
  // browser keeps for its tools), and Pause.
  const PAGE_KEYS = { F2: () => saveState(), F3: () => loadState(), F12: () => screenshot(),
                      F9: () => screenshot(), Pause: () => setPaused(!paused) };
  // A standard gamepad's buttons and stick: controller 1 is the first pad,
  // on the right-hand keys; controller 2 the second, on the left-hand keys.
  const PAD_KEYS = [
    { up: 'Up', down: 'Down', left: 'Left', right: 'Right', fire: 'RShift' },
    { up: 'W', down: 'S', left: 'A', right: 'D', fire: 'Space' },
  ];

  const params = new URLSearchParams(location.search);
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d');
  const statusLine = document.getElementById('status');
  const stopLine = document.getElementById('stop');
  const messages = document.getElementById('messages');

  let M = null;              // the module
  let keyIndex = {};         // key name (lower case) to the machine's key number
  let keyCount = 0;
  let held = [];             // per machine key: a set of the sources holding it
  const rewindHeld = new Set();  // the sources holding rewind
  let cart = null;           // { name, bytes } of the running cartridge
  let userBios = null;       // the user's BIOS bytes, or null for the open BIOS
  let openBios = null;
  let paused = false, stopped = false, scanlines = false;
  let sampleLog = [], sampleTotal = 0;
  let audio = null, soundAt = 0;
  let paceBase = null, paceDone = 0;
  let shotNumber = 0;

  // The latest message on the status line, the ones before it below.
  function say(text) {
    if (statusLine.textContent) {
      const line = document.createElement('div');
      line.textContent = statusLine.textContent;
      messages.insertBefore(line, messages.firstChild);
      while (messages.childNodes.length > 8) messages.removeChild(messages.lastChild);
    }
    statusLine.textContent = text;
  }

  // -- the module's memory ---------------------------------------------

  function withBytes(bytes, f) {
    const p = M._zv_alloc(bytes.length);
    M.HEAPU8.set(bytes, p);
    try { return f(p, bytes.length); } finally { M._zv_free(p); }
  }

  function fnv1a(bytes) {
    let h = 0x811c9dc5;
    for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
    return h.toString(16).padStart(8, '0');
  }

  function toBase64(bytes) {
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }

  function fromBase64(text) {
    const s = atob(text);
    const out = new Uint8Array(s.length);
    for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
    return out;
  }

  function storageGet(key) {
    try { return localStorage.getItem(STORE + key); } catch (e) { return null; }
  }

  function storageSet(key, value) {
    try {
      if (value === null) localStorage.removeItem(STORE + key); else localStorage.setItem(STORE + key, value);
      return true;
    } catch (e) {
      return false;
    }
  }

  // -- picture -----------------------------------------------------------

  function fitCanvas() {
    const w = scanlines ? SW : W, h = scanlines ? SH : H;
    const box = document.getElementById('stage');
    const room = box.clientWidth || window.innerWidth;
    const factor = Math.max(1, Math.min(Math.floor(room / w), Math.floor((window.innerHeight - 160) / h)));
    canvas.style.width = (w * factor) + 'px';
    canvas.style.height = (h * factor) + 'px';
  }

  function draw() {
    const w = scanlines ? SW : W, h = scanlines ? SH : H;
    const p = scanlines ? M._zv_scanline_picture() : M._zv_normal_picture();
    ctx.putImageData(new ImageData(new Uint8ClampedArray(M.HEAPU8.buffer, p, w * h * 4).slice(), w, h), 0, 0);
  }

  function setScanlines(on) {
    scanlines = !!on;
    M._zv_set_scanlines(scanlines ? 1 : 0);
    canvas.width = scanlines ? SW : W;
    canvas.height = scanlines ? SH : H;
    document.getElementById('scanlines').checked = scanlines;
    fitCanvas();
    draw();
  }

  // -- sound -------------------------------------------------------------

  // Browsers start sound only after the user's first click or key.
  function startAudio() {
    if (audio) return;
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    try {
      audio = new Context({ sampleRate: SAMPLE_RATE });
    } catch (e) {
      audio = new Context();  // the buffers keep their own rate; the browser converts
    }
    soundAt = 0;
  }

  function play(samples) {
    if (!audio || audio.state !== 'running' || paused) return;
    const now = audio.currentTime;
    if (soundAt < now + SOUND_AHEAD / 2 || soundAt > now + SOUND_MAX_AHEAD) soundAt = now + SOUND_AHEAD;
    const buffer = audio.createBuffer(1, samples.length, SAMPLE_RATE);
    const data = buffer.getChannelData(0);
    // 0-240 from silence up, as the 8-bit stream plays them.
    for (let i = 0; i < samples.length; i++) data[i] = samples[i] / 256;
    const source = audio.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.destination);
    source.start(soundAt);
    soundAt += buffer.duration;
  }

  function takeSamples() {
    const n = M._zv_sample_count();
    if (n === 0) return;
    const samples = M.HEAPU8.slice(M._zv_samples(), M._zv_samples() + n);
    M._zv_samples_taken();
    if (sampleTotal < SAMPLE_LOG_LIMIT) {
      const kept = samples.subarray(0, Math.min(n, SAMPLE_LOG_LIMIT - sampleTotal));
      sampleLog.push(kept);
      sampleTotal += kept.length;
    }
    play(samples);
  }

  // -- running -----------------------------------------------------------

  const STOP_REASONS = { 1: 'Esc', 2: 'F4 (the page has no debugger)' };

  // n frames at once; the picture drawn after them.
  function run(n) {
    if (!M || !cart || stopped) return;
    let end = 0;
    while (n > 0 && end === 0) {
      const step = Math.min(n, RUN_CHUNK);
      end = M._zv_run(step);
      n -= step;
      takeSamples();
    }
    draw();
    if (end === 3) {
      // A runaway: the program's stop line, and no more frames until a reset.
      stopped = true;
      stopLine.textContent = 'Stopped: the program counter reached ' + M._zv_runaway_at().toString(16) +
        ', past the cartridge\'s end (last instruction at ' + M._zv_runaway_last().toString(16) + ')';
      stopLine.hidden = false;
      updateButtons();
    } else if (end !== 0) {
      M._zv_go_on();
      setPaused(true);
      say('Paused by ' + STOP_REASONS[end]);
    }
  }

  function setPaused(on) {
    paused = !!on;
    paceBase = null;
    if (audio) soundAt = 0;
    updateButtons();
  }

  function updateButtons() {
    document.getElementById('pause').textContent = paused ? 'Go on' : 'Pause';
    document.getElementById('pause').disabled = stopped;
  }

  // Frames at 60 a second by the animation clock, whatever the display's
  // refresh rate; after a pause or a hidden tab the count starts again.
  function pace(now) {
    requestAnimationFrame(pace);
    if (!cart || paused || stopped) {
      paceBase = null;
      return;
    }
    if (paceBase === null) {
      paceBase = now;
      paceDone = 0;
    }
    let due = Math.floor((now - paceBase) * FRAME_RATE / 1000) + 1 - paceDone;
    if (due > LATE_FRAMES) {
      paceBase = now;
      paceDone = 0;
      due = 1;
    }
    if (due <= 0) return;
    pollPads();
    run(due);
    paceDone += due;
  }

  // -- keys --------------------------------------------------------------

  // A key is down while any source holds it: the keyboard, a gamepad or
  // the script interface.
  function hold(key, source, down) {
    const s = held[key];
    if (down) s.add(source); else s.delete(source);
    M._zv_key(key, s.size > 0 ? 1 : 0);
  }

  // Rewind, held as a key is: the keyboard, the button or the script.
  function holdRewind(source, down) {
    if (down) rewindHeld.add(source); else rewindHeld.delete(source);
    M._zv_rewind(rewindHeld.size > 0 ? 1 : 0);
  }

  function setKeysAgain() {
    for (let k = 0; k < keyCount; k++) M._zv_key(k, held[k].size > 0 ? 1 : 0);
  }

  function keyNumber(name) {
    const k = keyIndex[String(name).toLowerCase()];
    if (k === undefined) throw new Error('unknown key name "' + name + '"');
    return k;
  }

  function onKey(e, down) {
    startAudio();
    if (audio && audio.state === 'suspended') audio.resume();
    if (REWIND_KEYS[e.code]) {
      e.preventDefault();
      holdRewind('keyboard:' + e.code, down);
      return;
    }
    const page = PAGE_KEYS[e.code];
    if (page) {
      e.preventDefault();
      if (down && !e.repeat) page();
      return;
    }
    const name = MACHINE_KEYS[e.code];
    if (!name) return;
    e.preventDefault();  // no scrolling, no browser action while the console has the keys
    hold(keyNumber(name), 'keyboard:' + e.code, down);
  }

  let padHeld = [new Set(), new Set()];
  function pollPads() {
    if (!navigator.getGamepads) return;
    const pads = Array.from(navigator.getGamepads()).filter((p) => p && p.connected);
    for (let i = 0; i < 2; i++) {
      const pad = pads[i], map = PAD_KEYS[i];
      const now = new Set();
      if (pad) {
        const b = (n) => pad.buttons[n] && pad.buttons[n].pressed;
        const x = pad.axes[0] || 0, y = pad.axes[1] || 0;
        if (b(12) || y < -0.5) now.add(map.up);
        if (b(13) || y > 0.5) now.add(map.down);
        if (b(14) || x < -0.5) now.add(map.left);
        if (b(15) || x > 0.5) now.add(map.right);
        if (b(0) || b(1)) now.add(map.fire);
      }
      for (const name of padHeld[i]) if (!now.has(name)) hold(keyNumber(name), 'pad' + i, false);
      for (const name of now) if (!padHeld[i].has(name)) hold(keyNumber(name), 'pad' + i, true);
      padHeld[i] = now;
    }
  }

  // -- images ------------------------------------------------------------

  function loadBios() {
    withBytes(userBios || openBios, (p, n) => M._zv_load_bios(p, n));
  }

  // The cartridge's size rules and messages, as the program prints them.
  // A refused image leaves the running one as it was.
  function loadCart(bytes, name) {
    bytes = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
    name = name || 'cartridge.bin';
    const refused = bytes.length > MAX_CART || withBytes(bytes, (p, n) => M._zv_load_cart(p, n)) !== 0;
    if (refused) {
      say('Loading: ' + name + ' Size: unsupported (' + bytes.length +
          ' bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)');
      return false;
    }
    cart = { name: name, bytes: bytes.slice() };
    say('Loading: ' + name + ' Size: ' + M.UTF8ToString(M._zv_cart_size_name()));
    reset();
    return true;
  }

  function reset() {
    if (!cart) return;
    M._zv_power_on();
    setKeysAgain();
    sampleLog = [];
    sampleTotal = 0;
    stopped = false;
    stopLine.hidden = true;
    paceBase = null;
    updateButtons();
    draw();
  }

  function setUserBios(bytes) {
    if (bytes) {
      // The program reads the first 1024 bytes; a short BIOS leaves the rest zero.
      userBios = bytes.slice(0, 1024);
      if (!storageSet('bios', toBase64(userBios))) say('The BIOS could not be kept in the page\'s storage');
    } else {
      userBios = null;
      storageSet('bios', null);
    }
    loadBios();
    say(userBios ? 'Your BIOS (' + bytes.length + ' bytes) loaded ok' : 'Bios ROM loaded ok (the open BIOS)');
    if (cart) withBytes(cart.bytes, (p, n) => M._zv_load_cart(p, n));
    reset();
  }

  function stateKey() {
    return 'state:' + fnv1a(cart.bytes) + ':' + cart.bytes.length;
  }

  function saveState() {
    if (!cart) return;
    const n = M._zv_state_save();
    const bytes = M.HEAPU8.slice(M._zv_state(), M._zv_state() + n);
    say(storageSet(stateKey(), toBase64(bytes)) ? 'State saved at frame ' + M._zv_frame()
                                                 : 'The state could not be kept in the page\'s storage');
  }

  function loadState() {
    if (!cart) return;
    const text = storageGet(stateKey());
    if (!text) {
      say('No state saved for ' + cart.name);
      return;
    }
    const why = withBytes(fromBase64(text), (p, n) => M._zv_state_load(p, n));
    if (why) {
      // The program's words for a state file it refuses, with the
      // cartridge's name where it names the file.
      say((M._zv_state_impossible() ? 'Bad state for ' : 'Could not load the state for ') + cart.name + ': ' +
          M.UTF8ToString(why));
      return;
    }
    stopped = false;
    stopLine.hidden = true;
    updateButtons();
    draw();
    say('State loaded: frame ' + M._zv_frame());
  }

  function screenshot() {
    if (!cart) return;
    shotNumber++;
    canvas.toBlob((blob) => {
      const a = document.createElement('a');
      a.href = URL.createObjectURL(blob);
      a.download = 'zorvic-' + String(shotNumber).padStart(4, '0') + '.png';
      a.click();
      setTimeout(() => URL.revokeObjectURL(a.href), 0);
    }, 'image/png');
  }

  async function readFile(file) {
    return new Uint8Array(await file.arrayBuffer());
  }

  // A cartridge named in the link: a file of this site only.
  async function fetchSite(name) {
    const url = new URL(name, location.href);
    if (url.origin !== location.origin) throw new Error(name + ': not a file of this site');
    const r = await fetch(url);
    if (!r.ok) throw new Error(name + ': ' + r.status + ' ' + r.statusText);
    return new Uint8Array(await r.arrayBuffer());
  }

  // -- set-up ------------------------------------------------------------

  function wire() {
    canvas.addEventListener('keydown', (e) => onKey(e, true));
    canvas.addEventListener('keyup', (e) => onKey(e, false));
    canvas.addEventListener('blur', () => {
      for (let k = 0; k < keyCount; k++)
        for (const s of Array.from(held[k])) if (s.startsWith('keyboard:')) hold(k, s, false);
      for (const s of Array.from(rewindHeld)) if (s.startsWith('keyboard:')) holdRewind(s, false);
    });
    document.addEventListener('click', () => {
      startAudio();
      if (audio && audio.state === 'suspended') audio.resume();
    });
    canvas.addEventListener('click', () => canvas.focus());
    document.getElementById('pause').onclick = () => setPaused(!paused);
    document.getElementById('reset').onclick = () => reset();
    document.getElementById('cpureset').onclick = () => {
      // F5 held over one vertical blank, as a key press gives it.
      hold(keyIndex.f5, 'button', true);
      run(1);
      hold(keyIndex.f5, 'button', false);
    };
    // Rewind while the button is held down.
    const rewindButton = document.getElementById('rewind');
    rewindButton.addEventListener('pointerdown', (e) => {
      rewindButton.setPointerCapture(e.pointerId);
      holdRewind('button', true);
    });
    for (const end of ['pointerup', 'pointercancel', 'lostpointercapture'])
      rewindButton.addEventListener(end, () => holdRewind('button', false));
    document.getElementById('save').onclick = () => saveState();
    document.getElementById('load').onclick = () => loadState();
    document.getElementById('shot').onclick = () => screenshot();
    document.getElementById('scanlines').onchange = (e) => setScanlines(e.target.checked);
    document.getElementById('cart').onchange = async (e) => {
      const f = e.target.files[0];
      if (f) loadCart(await readFile(f), f.name);
      e.target.value = '';
      canvas.focus();
    };
    document.getElementById('bios').onchange = async (e) => {
      const f = e.target.files[0];
      if (f) setUserBios(await readFile(f));
      e.target.value = '';
    };
    document.getElementById('openbios').onclick = () => setUserBios(null);
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', async (e) => {
      e.preventDefault();
      const f = e.dataTransfer.files[0];
      if (f) loadCart(await readFile(f), f.name);
      canvas.focus();
    });
    window.addEventListener('resize', fitCanvas);
  }

  async function start() {
    const cartName = params.get('cart') || DEMO_FILE;
    const moduleReady = ZorvicMachine();
    const biosBytes = fetchSite(BIOS_FILE);
    const cartBytes = fetchSite(cartName);
    M = await moduleReady;
    M._zv_init();
    keyCount = M._zv_key_count();
    for (let k = 0; k < keyCount; k++) held.push(new Set());
    // The machine's own names, from the module's key table.
    for (let k = 0; k < keyCount; k++) keyIndex[M.UTF8ToString(M._zv_key_name(k)).toLowerCase()] = k;
    wire();
    openBios = await biosBytes;
    const kept = storageGet('bios');
    if (kept) {
      userBios = fromBase64(kept);
      say('Your BIOS loaded ok (kept in this page\'s storage)');
    } else {
      say('Bios ROM loaded ok');
    }
    loadBios();
    setScanlines(params.get('scanlines') === '1');
    let bytes = null;
    try {
      bytes = await cartBytes;
    } catch (e) {
      say('Error loading ' + e.message);
    }
    if (bytes) loadCart(bytes, cartName.split('/').pop());
    const frames = parseInt(params.get('frames') || '0', 10);
    if (frames > 0) run(frames);
    if (params.get('pause') === '1') setPaused(true);
    api.firstFrameMs = performance.now();
    canvas.focus();
    requestAnimationFrame(pace);
  }

  // -- the script interface ---------------------------------------------

  const api = {
    load: (bytes, name) => loadCart(bytes, name),
    runFrames: (n) => run(n | 0),
    // A key set between two runFrames acts as a timeline line for the next
    // frame; F6 is rewind, as in a timeline.
    key: (name, down) => (String(name).toLowerCase() === 'f6' ? holdRewind('script', !!down)
                                                              : hold(keyNumber(name), 'script', !!down)),
    get rewindFrames() { return M ? M._zv_rewind_depth() : 0; },
    get frame() { return M ? M._zv_frame() : 0; },
    pixels: () => M.HEAPU8.slice(M._zv_normal_picture(), M._zv_normal_picture() + W * H * 4),
    samples: () => {
      const out = new Uint8Array(sampleTotal);
      let at = 0;
      for (const c of sampleLog) { out.set(c, at); at += c.length; }
      return out;
    },
    pause: () => setPaused(true),
    resume: () => setPaused(false),
    reset: () => reset(),
    saveState: () => saveState(),
    loadState: () => loadState(),
    get stopped() { return stopped; },
    get message() { return statusLine.textContent; },
    firstFrameMs: null,
    ready: null,
  };
  window.zorvic = api;
  api.ready = start().then(() => api);
})();
