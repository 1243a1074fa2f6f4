// Runs the page's wire.js over the golden vectors, loaded as the browser
// loads it: an ES module, its text unchanged (through a data: URL, so that
// Node needs no package file to take it as a module). Written for Debian 12's
// Node 18.
//
//   node wire_js_golden.mjs WIRE_JS VECTORS_JSON
//
// VECTORS_JSON: [{"name": ..., "fields": {key: text}, "bytes": hex}], as the
// C++ test reads them from the golden file. Prints one line per vector,
// "ok NAME: what was checked" or "fail NAME: what differs", and exits 1 when
// any vector failed.
import { readFileSync } from 'node:fs';

const [wirePath, vectorsPath] = process.argv.slice(2);
const wire = await import(
  'data:text/javascript;base64,' + readFileSync(wirePath).toString('base64'));
const vectors = JSON.parse(readFileSync(vectorsPath, 'utf8'));

const HEADER = 5;

function fromHex(text) {
  const out = new Uint8Array(text.length / 2);
  for (let i = 0; i < out.length; ++i) out[i] = parseInt(text.substr(2 * i, 2), 16);
  return out;
}

function toHex(bytes) {
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}

// The 8 bytes of a 64-bit field, most significant first.
function bigEndian64(text) {
  return BigInt(text).toString(16).padStart(16, '0');
}

class Mismatch extends Error {}

function same(what, got, expected) {
  if (got !== expected) throw new Mismatch(`${what}: page gives ${got}, expected ${expected}`);
}

// Every packet the page's reader hands out for `chunks` fed in order.
function cut(chunks) {
  const reader = new wire.PacketReader();
  const packets = [];
  for (const chunk of chunks) {
    reader.feed(chunk, (type, payload) => packets.push({ type, payload: toHex(payload) }));
  }
  return packets;
}

function checkCut(v, bytes) {
  const bytewise = Array.from(bytes, (b) => Uint8Array.of(b));
  for (const [how, chunks] of [['whole', [bytes]], ['byte by byte', bytewise]]) {
    const packets = cut(chunks);
    if (v.fields.header_only !== undefined) {
      same(`packets cut from the header alone (${how})`, packets.length, 0);
      continue;
    }
    same(`packets cut (${how})`, packets.length, 1);
    same(`type (${how})`, packets[0].type, Number(v.fields.type));
    same(`payload (${how})`, packets[0].payload, toHex(bytes.subarray(HEADER)));
  }
}

// The computer's packets, as the page reads them.
function checkParse(v, payload) {
  const f = v.fields;
  if (Number(f.type) === wire.VIDEO_CONFIG) {
    const c = wire.parseConfig(payload);
    if (c === null) throw new Mismatch('parseConfig refused the payload');
    same('width', c.width, Number(f.width));
    same('height', c.height, Number(f.height));
    same('sps', toHex(c.sps), f.sps.toLowerCase());
    same('pps', toHex(c.pps), f.pps.toLowerCase());
    return 'parseConfig';
  }
  if (Number(f.type) === wire.VIDEO_FRAME) {
    const frame = wire.parseFrame(payload);
    if (frame === null) throw new Mismatch('parseFrame refused the payload');
    same('timestamp', toHex(frame.timestamp), bigEndian64(f.captureTS));
    same('keyframe', frame.keyframe, Number(f.keyframe) === 1);
    same('data', toHex(frame.data), f.data.toLowerCase());
    return 'parseFrame';
  }
  throw new Mismatch(`no parser of the page for type ${f.type}`);
}

// The phone's messages, as the page builds them from the fields.
function build(f) {
  switch (Number(f.type)) {
    case wire.HELLO:
      return ['hello', wire.hello(Number(f.version), Number(f.width), Number(f.height))];
    case wire.FRAME_ACK:
      return ['frameAck', wire.frameAck(fromHex(bigEndian64(f.captureTS)))];
    case wire.KEYFRAME_REQUEST:
      return ['keyframeRequest', wire.keyframeRequest()];
    case wire.POINTER:
      return ['pointer', wire.pointer(Number(f.op), Number(f.button), Number(f.nx), Number(f.ny))];
    case wire.SCROLL:
      return ['scroll', wire.scroll(Number(f.ndx), Number(f.ndy))];
  }
  throw new Mismatch(`no builder of the page for type ${f.type}`);
}

function checkBuild(v, bytes) {
  const [builder, built] = build(v.fields);
  const payload = bytes.subarray(HEADER);
  const builtPayload = built.subarray(HEADER);
  if (builtPayload.length === payload.length) {
    same(builder, toHex(built), toHex(bytes));
  } else {
    // Bytes past the defined fields cannot be built; the header and the
    // fields before them can.
    if (builtPayload.length > payload.length) {
      throw new Mismatch(`${builder} gives ${builtPayload.length} payload bytes, more than ` +
                         `the vector's ${payload.length}`);
    }
    same(`${builder} type`, built[0], bytes[0]);
    same(`${builder} length field`,
         new DataView(built.buffer, built.byteOffset).getUint32(1), builtPayload.length);
    same(`${builder} fields`, toHex(builtPayload), toHex(payload.subarray(0, builtPayload.length)));
  }
  return builder;
}

let failed = false;
for (const v of vectors) {
  try {
    const bytes = fromHex(v.bytes);
    checkCut(v, bytes);
    const checked = ['PacketReader'];
    const f = v.fields;
    if (f.header_only === undefined) {
      if (f.dir === 'mac-to-phone') checked.push(checkParse(v, bytes.subarray(HEADER)));
      // The page sends only what the computer acts on.
      else if (f.valid === '1') checked.push(checkBuild(v, bytes));
    }
    console.log(`ok ${v.name}: ${checked.join(', ')}`);
  } catch (e) {
    failed = true;
    console.log(`fail ${v.name}: ${e instanceof Mismatch ? e.message : e.stack}`);
  }
}
process.exit(failed ? 1 : 0);
