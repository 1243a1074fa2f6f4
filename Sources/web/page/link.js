// The WebSocket to Tavelo, opened again by itself whenever it drops. Each
// binary message carries whole packets; each packet goes out as its own
// message.

import { PacketReader } from './wire.js';

const RETRY_MS = [250, 500, 1000, 2000];

export class Link {
  // onOpen(), onPacket(type, payload, receivedAtMs), onClose().
  constructor(url, { onOpen, onPacket, onClose }) {
    this.url = url;
    this.onOpen = onOpen;
    this.onPacket = onPacket;
    this.onClose = onClose;
    this.reader = new PacketReader();
    this.socket = null;
    this.failures = 0;
  }

  open() {
    const socket = new WebSocket(this.url);
    socket.binaryType = 'arraybuffer';
    socket.onopen = () => {
      this.failures = 0;
      this.onOpen();
    };
    socket.onmessage = (event) => {
      if (!(event.data instanceof ArrayBuffer)) return;
      const receivedAt = performance.now();
      this.reader.feed(new Uint8Array(event.data), (type, payload) =>
        this.onPacket(type, payload, receivedAt));
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.reader.reset();
      this.onClose();
      const wait = RETRY_MS[Math.min(this.failures, RETRY_MS.length - 1)];
      this.failures++;
      setTimeout(() => this.open(), wait);
    };
    this.socket = socket;
  }

  get connected() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  send(bytes) {
    if (this.connected) this.socket.send(bytes);
  }
}
