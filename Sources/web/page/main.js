// The phone page: a tap starts it (fullscreen, landscape, screen kept on),
// then it says hello with the screen's size in device pixels, shows the
// stream and sends the touches. The link comes back by itself when it drops,
// but not when another phone took Tavelo: then a tap takes it back.

import * as wire from './wire.js';
import { StreamDecoder } from './decoder.js';
import { Link, CLOSE_PAUSED, CLOSE_REPLACED } from './link.js';
import { Renderer } from './renderer.js';
import { TouchInput } from './touch.js';
import { Overlay } from './overlay.js';

const VERSION = 1;

const startScreen = document.getElementById('start');
const status = document.getElementById('status');
// Over the picture, once started: why there is none.
const message = document.getElementById('message');
const renderer = new Renderer(document.getElementById('picture'),
                              document.getElementById('canvas'));
const overlay = new Overlay(document.getElementById('overlay'),
                            new URLSearchParams(location.search).has('info'));

const link = new Link(`ws://${location.host}/ws`, {
  onOpen: () => {
    message.textContent = '';
    const ratio = window.devicePixelRatio || 1;
    link.send(wire.hello(VERSION, Math.round(screen.width * ratio),
                         Math.round(screen.height * ratio)));
  },
  onPacket: (type, payload, receivedAt) => {
    if (type === wire.VIDEO_CONFIG) {
      const config = wire.parseConfig(payload);
      if (config) decoder.configure(config);
    } else if (type === wire.VIDEO_FRAME) {
      const frame = wire.parseFrame(payload);
      if (frame) decoder.decode(frame, receivedAt);
    }
  },
  onClose: (code) => {
    decoder.close();
    if (code === CLOSE_REPLACED) {
      displaced = true;
      message.textContent =
        'Tavelo sedang dipakai di perangkat lain. Ketuk layar untuk memakainya lagi di sini.';
    } else if (code === CLOSE_PAUSED) {
      message.textContent = 'Tavelo sedang dijeda. Gambar kembali saat Tavelo dilanjutkan.';
    } else {
      message.textContent = 'Terputus dari Tavelo, menyambung lagi…';
    }
  },
});

// Taken by another phone: the user's tap, and only that, takes Tavelo back
// (once per tap; a tap is both a touchend and a click).
let displaced = false;

function takeBack(event) {
  if (!displaced) return;
  event.preventDefault();
  displaced = false;
  message.textContent = 'Menyambung lagi…';
  link.open();
}

const decoder = new StreamDecoder({
  onPicture: (picture, receivedAt) => {
    overlay.picture(performance.now() - receivedAt);
    renderer.show(picture);
  },
  onAck: (timestamp) => link.send(wire.frameAck(timestamp)),
  onKeyframeRequest: () => {
    overlay.keyframeRequested();
    link.send(wire.keyframeRequest());
  },
});


let wakeLock = null;

async function keepScreenOn() {
  if (!('wakeLock' in navigator) || document.visibilityState !== 'visible') return;
  try {
    wakeLock = await navigator.wakeLock.request('screen');
  } catch {
    wakeLock = null;
  }
}

// Fullscreen and the orientation lock need the tap's user gesture; either
// may be refused (a desktop browser has no orientation lock), and the page
// works without them.
let started = false;

async function start() {
  if (started) return;
  started = true;
  startScreen.hidden = true;
  // Touches count from here on: the start tap itself is none of the desktop's.
  new TouchInput(document.body, {
    send: (bytes) => link.send(bytes),
    pictureRect: () => renderer.pictureRect(),
  });
  document.addEventListener('touchend', takeBack);
  document.addEventListener('click', takeBack);
  renderer.play();
  try {
    await document.documentElement.requestFullscreen({ navigationUI: 'hide' });
    await screen.orientation.lock('landscape');
  } catch {
    // Shown as it is.
  }
  keepScreenOn();
  link.open();
}

// The screen lock is released whenever the page is hidden; ask again.
document.addEventListener('visibilitychange', () => {
  if (!startScreen.hidden) return;
  if (document.visibilityState === 'visible' && !wakeLock) keepScreenOn();
  if (document.visibilityState === 'hidden') wakeLock = null;
});

document.addEventListener('keydown', (event) => {
  if (event.key === 'i') overlay.toggle();
});

if (typeof VideoDecoder !== 'function') {
  // Nothing to start here: no button that does nothing, only what to do.
  startScreen.querySelector('.tap').hidden = true;
  status.textContent = window.isSecureContext
    ? 'Browser ini tidak bisa memutar video Tavelo. Pakai Chrome versi baru.'
    : 'Buka halaman ini lewat http://localhost:27184/ agar video bisa diputar.';
} else {
  // A tap fires both; start() runs once.
  startScreen.addEventListener('click', start);
  startScreen.addEventListener('touchend', (event) => {
    event.preventDefault();
    start();
  });
}
