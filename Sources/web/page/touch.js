// Touches on the picture to the phone protocol's pointer and scroll
// messages, the way the stand-in sends them:
//   tap         one finger down and up without moving: a primary press and
//               release where it went down;
//   drag        one finger that moves: a primary press where it went down,
//               moves while it moves, the release where it leaves;
//   long press  one finger held still for half a second: a secondary
//               (right) press and release where it is;
//   scroll      two fingers: the pointer goes between them, then scroll
//               messages as they move (the distance the fingers move, as a
//               fraction of the picture).
// Positions are fractions of the picture (letterbox bars excluded), kept
// within 0..1.

import * as wire from './wire.js';

export const LONG_PRESS_MS = 500;
// A finger that moves less than this (CSS pixels) is still a tap.
const SLOP = 8;

export class TouchInput {
  // send(packetBytes); pictureRect() gives where the picture is.
  constructor(element, { send, pictureRect }) {
    this.send = send;
    this.pictureRect = pictureRect;
    this.state = 'idle'; // idle, pending, drag, scroll, done
    this.timer = 0;
    for (const type of ['touchstart', 'touchmove', 'touchend', 'touchcancel']) {
      element.addEventListener(type, (event) => this.#handle(event), { passive: false });
    }
  }

  #fraction(x, y) {
    const r = this.pictureRect();
    const clamp = (v) => Math.min(1, Math.max(0, v));
    return [clamp((x - r.left) / r.width), clamp((y - r.top) / r.height)];
  }

  #pointer(op, button, x, y) {
    const [nx, ny] = this.#fraction(x, y);
    this.send(wire.pointer(op, button, nx, ny));
  }

  #handle(event) {
    event.preventDefault();
    const touches = event.touches;
    switch (event.type) {
      case 'touchstart':
        this.#started(touches);
        break;
      case 'touchmove':
        this.#moved(touches);
        break;
      default:
        this.#ended(touches, event.type === 'touchcancel');
    }
  }

  #started(touches) {
    if (this.state === 'idle' && touches.length === 1) {
      this.state = 'pending';
      this.x0 = touches[0].clientX;
      this.y0 = touches[0].clientY;
      this.timer = setTimeout(() => this.#longPress(), LONG_PRESS_MS);
      return;
    }
    // Two fingers may land in one event or one after the other.
    if ((this.state === 'idle' || this.state === 'pending') && touches.length === 2) {
      clearTimeout(this.timer);
      this.state = 'scroll';
      [this.mx, this.my] = this.#middle(touches);
      this.#pointer(wire.MOVE, wire.PRIMARY, this.mx, this.my);
    }
  }

  #moved(touches) {
    if (this.state === 'pending' && touches.length === 1) {
      const t = touches[0];
      if (Math.hypot(t.clientX - this.x0, t.clientY - this.y0) < SLOP) return;
      clearTimeout(this.timer);
      this.state = 'drag';
      this.#pointer(wire.PRESS, wire.PRIMARY, this.x0, this.y0);
    }
    if (this.state === 'drag' && touches.length >= 1) {
      this.lastX = touches[0].clientX;
      this.lastY = touches[0].clientY;
      this.#pointer(wire.MOVE, wire.PRIMARY, this.lastX, this.lastY);
      return;
    }
    if (this.state === 'scroll' && touches.length === 2) {
      const [x, y] = this.#middle(touches);
      const r = this.pictureRect();
      const dx = (x - this.mx) / r.width;
      const dy = (y - this.my) / r.height;
      this.mx = x;
      this.my = y;
      if (dx !== 0 || dy !== 0) this.send(wire.scroll(dx, dy));
    }
  }

  #ended(touches, cancelled) {
    if (this.state === 'pending') {
      clearTimeout(this.timer);
      if (!cancelled) {
        this.#pointer(wire.PRESS, wire.PRIMARY, this.x0, this.y0);
        this.#pointer(wire.RELEASE, wire.PRIMARY, this.x0, this.y0);
      }
      this.state = 'done';
    } else if (this.state === 'drag') {
      // A release even when cancelled: the button must not stay down.
      this.#pointer(wire.RELEASE, wire.PRIMARY, this.lastX, this.lastY);
      this.state = 'done';
    } else if (this.state === 'scroll' && touches.length < 2) {
      this.state = 'done';
    }
    if (touches.length === 0) this.state = 'idle';
  }

  #longPress() {
    if (this.state !== 'pending') return;
    this.state = 'done';
    this.#pointer(wire.PRESS, wire.SECONDARY, this.x0, this.y0);
    this.#pointer(wire.RELEASE, wire.SECONDARY, this.x0, this.y0);
  }

  #middle(touches) {
    return [
      (touches[0].clientX + touches[1].clientX) / 2,
      (touches[0].clientY + touches[1].clientY) / 2,
    ];
  }
}
