// The web page in headless Chromium, driven through the DevTools protocol
// (puppeteer-core), against the site served on 127.0.0.1 by the caller.
//
//   node page_test.js URL EXPECTED_DIR
//
// EXPECTED_DIR holds the headless run's files for the same timeline (the
// demo, Right held over frames 30-89 and fire, right Shift, over frames
// 60-99 for the tone): f120.png, f130.png, f150.png and
// f120.wav, f0-120.png of the demo with no key and the demo itself, and
// rewind.png and rewind.wav of that timeline with F6 held (test_page.sh).
// Prints one line per check; exits 1 on the first failure.
'use strict';

const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const puppeteer = require(path.join(process.env.PUPPETEER_DIR, 'node_modules', 'puppeteer-core'));

const [url, expected] = process.argv.slice(2);
const origin = new URL(url).origin;

function fail(what) {
  console.log('FAIL: ' + what);
  process.exit(1);
}

function check(ok, what) {
  if (!ok) fail(what);
  console.log('ok: ' + what);
}

// An 8-bit PNG (palette, RGB or RGBA) as RGBA bytes.
function decodePng(file) {
  const b = fs.readFileSync(file);
  let at = 8, width = 0, height = 0, type = 0, palette = null;
  const idat = [];
  while (at < b.length) {
    const len = b.readUInt32BE(at), name = b.toString('latin1', at + 4, at + 8), data = b.subarray(at + 8, at + 8 + len);
    if (name === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8 || data[12] !== 0) fail(file + ': only 8-bit non-interlaced pictures are read');
      type = data[9];
    } else if (name === 'PLTE') {
      palette = data;
    } else if (name === 'IDAT') {
      idat.push(data);
    }
    at += 12 + len;
  }
  const bpp = { 3: 1, 2: 3, 6: 4 }[type];
  if (!bpp) fail(file + ': colour type ' + type + ' not read');
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const stride = width * bpp, lines = [];
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; y++) {
    const f = raw[y * (stride + 1)], src = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const line = Buffer.alloc(stride);
    for (let x = 0; x < stride; x++) {
      const a = x >= bpp ? line[x - bpp] : 0, up = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
      let p = 0;
      if (f === 1) p = a; else if (f === 2) p = up; else if (f === 3) p = (a + up) >> 1;
      else if (f === 4) { const q = a + up - c, pa = Math.abs(q - a), pb = Math.abs(q - up), pc = Math.abs(q - c); p = pa <= pb && pa <= pc ? a : pb <= pc ? up : c; }
      line[x] = (src[x] + p) & 0xFF;
    }
    lines.push(line);
    prev = line;
  }
  const out = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const o = (y * width + x) * 4, s = lines[y];
      if (type === 3) { const i = s[x] * 3; out[o] = palette[i]; out[o + 1] = palette[i + 1]; out[o + 2] = palette[i + 2]; out[o + 3] = 255; }
      else { out[o] = s[x * bpp]; out[o + 1] = s[x * bpp + 1]; out[o + 2] = s[x * bpp + 2]; out[o + 3] = bpp === 4 ? s[x * bpp + 3] : 255; }
    }
  }
  return { width, height, rgba: out };
}

// The samples of a WAV file: its data chunk.
function wavSamples(file) {
  const b = fs.readFileSync(file);
  for (let at = 12; at + 8 <= b.length;) {
    const name = b.toString('latin1', at, at + 4), len = b.readUInt32LE(at + 4);
    if (name === 'data') return b.subarray(at + 8, at + 8 + len);
    at += 8 + len + (len & 1);
  }
  fail(file + ': no data chunk');
}

function firstDifference(a, b) {
  if (a.length !== b.length) return 'length ' + a.length + ' against ' + b.length;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return 'byte ' + i + ': ' + a[i] + ' against ' + b[i];
  return null;
}

function samePicture(pixels, file, what) {
  const png = decodePng(path.join(expected, file));
  const d = png.width !== 320 || png.height !== 200 ? 'size ' + png.width + 'x' + png.height
                                                    : firstDifference(Buffer.from(pixels), png.rgba);
  check(d === null, what + (d ? ' (' + d + ')' : ''));
}

async function main() {
  const args = ['--headless=new', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--no-default-browser-check', '--mute-audio'];
  if (process.geteuid && process.geteuid() === 0) args.push('--no-sandbox');  // Chromium refuses to run its sandbox as root
  const browser = await puppeteer.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args,
                                           userDataDir: process.env.BROWSER_PROFILE });
  try {
    const page = await browser.newPage();
    const outside = [], errors = [];
    page.on('request', (r) => { if (!r.url().startsWith(origin + '/') && !r.url().startsWith('data:')) outside.push(r.url()); });
    page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warn') errors.push(m.type() + ': ' + m.text()); });
    page.on('pageerror', (e) => errors.push('page error: ' + e.message));
    page.on('requestfailed', (r) => errors.push('request failed: ' + r.url()));

    await page.goto(url + '?pause=1', { waitUntil: 'load' });
    await page.evaluate(() => window.zorvic.ready);
    const opened = await page.evaluate(() => window.zorvic.firstFrameMs);
    console.log('figure: page open to first frame ' + opened.toFixed(1) + ' ms');
    check(await page.evaluate(() => window.zorvic.frame) === 0, 'paused at load: no frame run');
    check(await page.$eval('#status', (e) => e.textContent) === 'Loading: demo.bin Size: 4K',
          'the demo loaded with the program\'s message');

    // The timeline: a key set between two runs acts at the next frame.
    const run = (n) => page.evaluate((k) => window.zorvic.runFrames(k), n);
    const key = (name, down) => page.evaluate((a, b) => window.zorvic.key(a, b), name, down);
    // The timeline from frame 60 on, with `press` holding and letting go.
    const fromFrame60 = async (press) => {
      await press('RShift', true);
      await run(30);
      await press('Right', false);
      await run(10);
      await press('RShift', false);
      await run(20);
    };
    await run(30);
    await key('Right', true);
    await run(30);
    await fromFrame60(key);
    check(await page.evaluate(() => window.zorvic.frame) === 120, '120 frames run');
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f120.png',
                'frame 120 equals the headless PNG');
    const canvas = await page.evaluate(() => {
      const c = document.getElementById('screen');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, c.height).data);
    });
    samePicture(canvas, 'f120.png', 'the canvas shows the headless PNG');
    const samples = Buffer.from(await page.evaluate(() => Array.from(window.zorvic.samples())));
    const wav = wavSamples(path.join(expected, 'f120.wav'));
    const d = firstDifference(samples, wav);
    check(wav.some((v) => v !== 0), 'the headless WAV holds the tone of fire');
    check(d === null, 'the samples equal the headless WAV\'s ' + wav.length + (d ? ' (' + d + ')' : ''));

    // A refused cartridge: the program's message, the demo goes on as it was.
    const taken = await page.evaluate(() => window.zorvic.load(new Uint8Array(3000), 'big.bin'));
    const message = 'Loading: big.bin Size: unsupported (3000 bytes; a cartridge image is at most 2048 bytes, or exactly 4096 or 8192)';
    check(taken === false && await page.$eval('#status', (e) => e.textContent) === message,
          'a 3000-byte cartridge is refused with the program\'s message in the page');
    await run(10);
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f130.png',
                'after the refusal the demo runs on: frame 130 equals the headless PNG');

    // Save, run on, load: the frame saved, and the same frames after it.
    await page.evaluate(() => window.zorvic.saveState());
    await run(45);
    await page.evaluate(() => window.zorvic.loadState());
    check(await page.evaluate(() => window.zorvic.frame) === 130, 'the loaded state is at frame 130');
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f130.png',
                'the loaded state shows frame 130');
    await run(20);
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f150.png',
                'from the loaded state frame 150 equals the headless PNG');

    // A program that runs past its cartridge: the stop line, and no frame
    // more until a reset.
    await page.evaluate(() => window.zorvic.load(new Uint8Array(2048), 'zeros.bin'));
    await run(100);
    const stopLine = await page.$eval('#stop', (e) => (e.hidden ? '' : e.textContent));
    // NOPs from 400 to the end of the program space, then one past it.
    check(stopLine === 'Stopped: the program counter reached c01, past the cartridge\'s end (last instruction at c00)',
          'a runaway shows the program\'s stop line: ' + stopLine);
    const at = await page.evaluate(() => window.zorvic.frame);
    await run(10);
    check(await page.evaluate(() => window.zorvic.frame) === at, 'a stopped machine runs no frame');
    await page.evaluate(() => window.zorvic.reset());
    check(await page.evaluate(() => window.zorvic.frame) === 0 && await page.$eval('#stop', (e) => e.hidden),
          'a reset clears the stop');
    await run(100);
    check(await page.$eval('#stop', (e) => !e.hidden), 'after the reset the machine runs again, into the same stop');

    // The same timeline from the keyboard, into the focused canvas.
    await page.goto(url + '?pause=1', { waitUntil: 'load' });
    await page.evaluate(() => window.zorvic.ready);
    await page.focus('#screen');
    const keyboardKeys = { Right: 'ArrowRight', RShift: 'ShiftRight' };
    const typed = (name, down) => (down ? page.keyboard.down(keyboardKeys[name]) : page.keyboard.up(keyboardKeys[name]));
    await run(30);
    await typed('Right', true);
    await run(30);
    await fromFrame60(typed);
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f120.png',
                'the arrow and right Shift keys of the keyboard give the same frame 120');

    // The state stays in the browser's storage across a new page.
    await page.evaluate(() => window.zorvic.loadState());
    check(await page.evaluate(() => window.zorvic.frame) === 130, 'the state saved before is loaded in a new page');

    // Stored states that were damaged: each refused with the program's
    // message, and the machine goes on as it was. The sound clock is the
    // state's last field; 3456 is a whole buffer, which the clock never holds.
    const stored = await page.evaluate(() => Object.keys(localStorage).find((k) => k.includes('state:')));
    const good = Buffer.from(await page.evaluate((k) => localStorage.getItem(k), stored), 'base64');
    const clock = Buffer.from(good);
    clock.writeUInt32LE(3456, clock.length - 4);
    const damaged = [
      [clock, 'Bad state for demo.bin: sound_clock is 3456'],
      [good.subarray(0, good.length - 1), 'Could not load the state for demo.bin: truncated'],
      [Buffer.from('a note of my own'), 'Could not load the state for demo.bin: not a state of this page'],
    ];
    for (const [bytes, message] of damaged) {
      await page.evaluate((k, b) => localStorage.setItem(k, b), stored, bytes.toString('base64'));
      await page.evaluate(() => window.zorvic.loadState());
      const shown = await page.$eval('#status', (e) => e.textContent);
      check(shown === message && await page.evaluate(() => window.zorvic.frame) === 130,
            'a damaged stored state is refused with the program\'s message and the machine unchanged: ' + shown);
    }
    await run(20);
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f150.png',
                'after the refusals the loaded state runs on: frame 150 equals the headless PNG');

    // The file choosers: a cartridge, and a BIOS of the user's own (here
    // one that loops at its reset address and never starts the cartridge)
    // kept in the page's storage until the open BIOS is chosen again.
    const file = (name, bytes) => { const f = path.join(expected, name); fs.writeFileSync(f, bytes); return f; };
    await (await page.$('#cart')).uploadFile(file('chosen.bin', fs.readFileSync(path.join(expected, 'demo.bin'))));
    await page.waitForFunction(() => document.getElementById('status').textContent === 'Loading: chosen.bin Size: 4K');
    check(await page.evaluate(() => window.zorvic.frame) === 0, 'a chosen cartridge starts');
    await (await page.$('#bios')).uploadFile(file('loop.bin', Buffer.from([0x04, 0x00])));  // JMP 000
    await page.waitForFunction(() => document.getElementById('status').textContent.startsWith('Your BIOS (2 bytes)'));
    await page.goto(url + '?pause=1&frames=120', { waitUntil: 'load' });
    await page.evaluate(() => window.zorvic.ready);
    const looping = await page.evaluate(() => Array.from(window.zorvic.pixels()));
    check(firstDifference(Buffer.from(looping), decodePng(path.join(expected, 'f0-120.png')).rgba) !== null &&
          (await page.$eval('#messages', (e) => e.textContent)).includes('Your BIOS loaded ok'),
          'the user\'s BIOS is kept for a new page and runs instead of the open BIOS');
    await page.click('#openbios');
    await run(120);
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f0-120.png',
                'with the open BIOS again the demo runs as before');

    // A link to a cartridge of the site that runs N frames and stops.
    await page.goto(url + '?cart=demo.bin&frames=120&pause=1', { waitUntil: 'load' });
    await page.evaluate(() => window.zorvic.ready);
    check(await page.evaluate(() => window.zorvic.frame) === 120, '?cart=demo.bin&frames=120&pause=1 runs 120 frames and stops');

    // Rewind: F6 set between two runs acts from the next frame start. Fire
    // is let go at 80, F6 takes the demo back to 60 (silent, although the
    // frames it goes back through had the tone), fire is held again: from
    // there the same frames as the run that never went back, and the
    // samples of the headless run of the same timeline with -rewind.
    await page.goto(url + '?pause=1', { waitUntil: 'load' });
    await page.evaluate(() => window.zorvic.ready);
    const sampleCount = () => page.evaluate(() => window.zorvic.samples().length);
    await run(30);
    await key('Right', true);
    await run(30);
    await key('RShift', true);
    const toneFrom = await sampleCount();
    await run(20);
    await key('RShift', false);
    await key('F6', true);
    await run(1);  // frame 80 itself runs forward, heard; frame start 81 goes back
    const backFrom = await sampleCount();
    await run(19);
    const backTo = await sampleCount();
    check(await page.evaluate(() => window.zorvic.frame) === 60, '20 frames of F6 from frame 80 go back to frame 60');
    await key('F6', false);
    await fromFrame60(key);
    check(await page.evaluate(() => window.zorvic.frame) === 120, 'played on to frame 120');
    const rewound = await page.evaluate(() => Array.from(window.zorvic.pixels()));
    samePicture(rewound, 'f120.png', 'after the rewind frame 120 equals the run that never went back');
    samePicture(rewound, 'rewind.png', 'and the headless run of the same timeline with -rewind');
    const rewindSamples = Buffer.from(await page.evaluate(() => Array.from(window.zorvic.samples())));
    const rewindWav = wavSamples(path.join(expected, 'rewind.wav'));
    const rd = firstDifference(rewindSamples, rewindWav);
    check(rd === null, 'the samples equal the headless WAV with -rewind, ' + rewindWav.length + (rd ? ' (' + rd + ')' : ''));
    check(rewindSamples.subarray(toneFrom, backFrom).some((v) => v !== 0) && backTo > backFrom &&
          rewindSamples.subarray(backFrom, backTo).every((v) => v === 0),
          'the tone sounds before F6 and the ' + (backTo - backFrom) + ' samples while going back are silent');

    // At the oldest state rewind stays there, and a run still counts its
    // frames: 5 frames of F6 at power-on, then 120 without a key.
    await page.evaluate(() => window.zorvic.reset());
    await key('F6', true);
    await run(5);
    const oldest = await page.evaluate(() => window.zorvic.frame);
    check(oldest === 0, 'F6 at power-on stays at frame 0: ' + oldest);
    await key('F6', false);
    await run(120);
    check(await page.evaluate(() => window.zorvic.frame) === 120, 'then 120 frames run');
    samePicture(await page.evaluate(() => Array.from(window.zorvic.pixels())), 'f0-120.png',
                'and frame 120 equals the demo never rewound');
    // The ring holds the last 30 seconds: 1800 frame starts, 1799 back.
    await run(2000);
    const depth = await page.evaluate(() => window.zorvic.rewindFrames);
    check(depth === 1799, 'after 2120 frames rewind reaches 1799 frames back: ' + depth);
    // The page's own ways to hold it: F7 on the focused picture, and the
    // Rewind button held down.
    await page.focus('#screen');
    await page.keyboard.down('F7');
    await run(10);
    await page.keyboard.up('F7');
    const afterKey = await page.evaluate(() => window.zorvic.frame);
    const button = await (await page.$('#rewind')).boundingBox();
    await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
    await page.mouse.down();
    await run(10);
    await page.mouse.up();
    const afterButton = await page.evaluate(() => window.zorvic.frame);
    await run(5);
    const after = await page.evaluate(() => window.zorvic.frame);
    check(afterKey === 2110 && afterButton === 2100 && after === 2105,
          'F7 and the Rewind button held each take 10 frames back, let go it goes on: ' +
          [afterKey, afterButton, after].join(' '));

    // The unpaced rate, for the note (not a pass mark).
    const rate = await page.evaluate(() => {
      const z = window.zorvic, t = performance.now();
      z.runFrames(6000);
      return 6000 / ((performance.now() - t) / 1000);
    });
    console.log('figure: runFrames unpaced ' + rate.toFixed(0) + ' frames a second');

    check(outside.length === 0, 'no request outside the site' + (outside.length ? ': ' + outside.join(' ') : ''));
    check(errors.length === 0, 'no error or warning in the console' + (errors.length ? ': ' + errors.join(' | ') : ''));
  } finally {
    await browser.close();
  }
}

main().catch((e) => fail(e.stack || String(e)));
