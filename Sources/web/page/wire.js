// The phone protocol's packets: a type byte, a big-endian 32-bit length and
// the payload. Integers and floats are big-endian (DataView's default).

export const VIDEO_CONFIG = 1;
export const VIDEO_FRAME = 2;
export const HELLO = 10;
export const FRAME_ACK = 11;
export const KEYFRAME_REQUEST = 12;
export const POINTER = 20;
export const SCROLL = 21;

export const PRESS = 1;
export const RELEASE = 2;
export const MOVE = 3;
export const PRIMARY = 0;
export const SECONDARY = 1;

const HEADER = 5;

export function packet(type, payload) {
  const out = new Uint8Array(HEADER + payload.length);
  out[0] = type;
  new DataView(out.buffer).setUint32(1, payload.length);
  out.set(payload, HEADER);
  return out;
}

function payloadOf(size, fill) {
  const bytes = new Uint8Array(size);
  fill(new DataView(bytes.buffer));
  return bytes;
}

export function hello(version, width, height) {
  return packet(HELLO, payloadOf(12, (v) => {
    v.setUint32(0, version);
    v.setUint32(4, width);
    v.setUint32(8, height);
  }));
}

// `timestamp` is the frame packet's 8 bytes, echoed untouched.
export function frameAck(timestamp) {
  return packet(FRAME_ACK, timestamp);
}

export function keyframeRequest() {
  return packet(KEYFRAME_REQUEST, new Uint8Array(0));
}

export function pointer(op, button, nx, ny) {
  return packet(POINTER, payloadOf(10, (v) => {
    v.setUint8(0, op);
    v.setUint8(1, button);
    v.setFloat32(2, nx);
    v.setFloat32(6, ny);
  }));
}

export function scroll(ndx, ndy) {
  return packet(SCROLL, payloadOf(8, (v) => {
    v.setFloat32(0, ndx);
    v.setFloat32(4, ndy);
  }));
}

// Null when the payload is too short for its own lengths.
export function parseConfig(payload) {
  if (payload.length < 16) return null;
  const v = new DataView(payload.buffer, payload.byteOffset, payload.length);
  const spsLength = v.getUint32(8);
  if (12 + spsLength + 4 > payload.length) return null;
  const ppsLength = v.getUint32(12 + spsLength);
  if (16 + spsLength + ppsLength > payload.length) return null;
  return {
    width: v.getUint32(0),
    height: v.getUint32(4),
    sps: payload.slice(12, 12 + spsLength),
    pps: payload.slice(16 + spsLength, 16 + spsLength + ppsLength),
  };
}

export function parseFrame(payload) {
  if (payload.length < 9) return null;
  return {
    timestamp: payload.slice(0, 8),
    keyframe: payload[8] === 1,
    data: payload.subarray(9),
  };
}

// Cuts a byte stream into packets. Tavelo sends whole packets in each
// message, so usually nothing is kept between messages.
export class PacketReader {
  #rest = new Uint8Array(0);

  // Calls `onPacket(type, payload)` for every whole packet so far.
  feed(bytes, onPacket) {
    let data = bytes;
    if (this.#rest.length > 0) {
      data = new Uint8Array(this.#rest.length + bytes.length);
      data.set(this.#rest);
      data.set(bytes, this.#rest.length);
    }
    const view = new DataView(data.buffer, data.byteOffset, data.length);
    let at = 0;
    while (data.length - at >= HEADER) {
      const length = view.getUint32(at + 1);
      if (data.length - at - HEADER < length) break;
      onPacket(data[at], data.subarray(at + HEADER, at + HEADER + length));
      at += HEADER + length;
    }
    this.#rest = data.slice(at);
  }

  reset() {
    this.#rest = new Uint8Array(0);
  }
}
