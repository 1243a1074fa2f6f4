// The WebSocket to Tavelo, opened again by itself whenever it drops, except
// when Tavelo says another phone took the link: then it waits for open()
// (the user's tap) so that two pages never take the link from each other
// without end. Each binary message carries whole packets; each packet goes
// out as its own message.

import { PacketReader } from './wire.js';

const RETRY_MS = [250, 500, 1000, 2000];
// Close codes of Tavelo's own (the server's WebSocketNetwork sends them).
export const CLOSE_REPLACED = 4000;
export const CLOSE_PAUSED = 4001;
// While paused, Tavelo refuses at once: asking again this often is enough.
const PAUSED_RETRY_MS = 2000;

export class Link {
  // onOpen(), onPacket(type, payload, receivedAtMs), onClose(code).
  constructor(url, { onOpen, onPacket, onClose }) {
    this.url = url;
    this.onOpen = onOpen;
    this.onPacket = onPacket;
    this.onClose = onClose;
    this.reader = new PacketReader();
    this.socket = null;
    this.failures = 0;
    this.retry = 0;
  }

  open() {
    clearTimeout(this.retry);
    if (this.socket) return;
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
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.reader.reset();
      this.onClose(event.code);
      if (event.code === CLOSE_REPLACED) return;
      let wait = PAUSED_RETRY_MS;
      if (event.code !== CLOSE_PAUSED) {
        wait = RETRY_MS[Math.min(this.failures, RETRY_MS.length - 1)];
        this.failures++;
      }
      this.retry = setTimeout(() => this.open(), wait);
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
