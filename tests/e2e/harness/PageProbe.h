#pragma once
// Instrumentation of the phone page for tests and the benchmark, added to
// the document (Page.addScriptToEvaluateOnNewDocument) before the page's own
// scripts run; the page itself has no test hooks. It keeps, in
// window.__probe:
//   ready          true once the page's scripts have run (DOMContentLoaded);
//   sent           the type byte of every packet the page sends;
//   spoil          set to N: the next N delta frames reach the decoder as junk;
//   spoiled        how many were;
//   outputs        with sampleOutputs set: [time, r, g, b] of each picture
//                  the decoder outputs (performance.now() at the output
//                  callback, the colour at the picture's centre); take()
//                  returns and forgets them;
//   outputCount    pictures output so far.

namespace tavelo::testing {

inline constexpr const char* kPageProbe = R"js(
(() => {
  const probe = { ready: false, sent: [], spoil: 0, spoiled: 0, sampleOutputs: false,
                  outputs: [], outputCount: 0 };
  probe.take = () => probe.outputs.splice(0, probe.outputs.length);
  window.__probe = probe;
  document.addEventListener('DOMContentLoaded', () => { probe.ready = true; });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
    probe.sent.push(bytes[0]);
    return send.call(this, data);
  };
  const Chunk = window.EncodedVideoChunk;
  window.EncodedVideoChunk = class extends Chunk {
    constructor(init) {
      if (probe.spoil > 0 && init.type === 'delta') {
        probe.spoil--;
        probe.spoiled++;
        const junk = new Uint8Array(4000);
        for (let i = 0; i < junk.length; i++) junk[i] = (i * 7919 + 13) & 0xff;
        junk.set([0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00], 0);
        init = { ...init, data: junk };
      }
      super(init);
    }
  };
  async function sample(frame, time) {
    try {
      const rect = { x: (frame.displayWidth >> 2) << 1, y: (frame.displayHeight >> 2) << 1,
                     width: 2, height: 2 };
      const pixels = new Uint8Array(16);
      await frame.copyTo(pixels, { rect, format: 'RGBX' });
      probe.outputs.push([time, pixels[0], pixels[1], pixels[2]]);
    } catch (e) {
      probe.outputs.push([time, -1, -1, -1, String(e)]);
    } finally {
      frame.close();
    }
  }
  const Decoder = window.VideoDecoder;
  window.VideoDecoder = class extends Decoder {
    constructor(init) {
      const output = init.output;
      super({ ...init, output: (frame) => {
        const time = performance.now();
        probe.outputCount++;
        const copy = probe.sampleOutputs ? frame.clone() : null;
        output(frame);
        if (copy) sample(copy, time);
      } });
    }
  };
})();
)js";

}  // namespace tavelo::testing
