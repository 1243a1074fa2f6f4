// H.264 frames to pictures with WebCodecs. The configuration packet gives
// the codec string (profile, constraints and level straight from the SPS)
// and the parameter sets, which go in front of every keyframe: the decoder
// takes Annex B without a description only that way. Every frame packet is
// acknowledged once it is done with: when its picture is output, or at once
// when it cannot be decoded, so that Tavelo never waits for a frame that
// will not come. A failed decode asks for a keyframe and starts a fresh
// decoder, which waits for that keyframe.

const START_CODE = new Uint8Array([0, 0, 0, 1]);
// Keyframe requests closer together than this would only make more work.
const REQUEST_SPACING_MS = 500;

function hex2(byte) {
  return byte.toString(16).toUpperCase().padStart(2, '0');
}

// "avc1.PPCCLL" from the SPS NAL unit (header byte first).
export function codecString(sps) {
  return 'avc1.' + hex2(sps[1]) + hex2(sps[2]) + hex2(sps[3]);
}

function joined(parts) {
  let size = 0;
  for (const p of parts) size += p.length;
  const out = new Uint8Array(size);
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

export class StreamDecoder {
  // onPicture(videoFrame, receivedAtMs): the picture, to be closed by the
  // receiver. onAck(timestampBytes). onKeyframeRequest().
  constructor({ onPicture, onAck, onKeyframeRequest }) {
    this.onPicture = onPicture;
    this.onAck = onAck;
    this.onKeyframeRequest = onKeyframeRequest;
    this.config = null;
    this.decoder = null;
    this.waitingForKeyframe = true;
    this.pending = new Map(); // chunk number -> { timestamp, receivedAt }
    this.nextChunk = 0;
    this.lastRequest = -Infinity;
    this.failures = 0;
  }

  configure(config) {
    this.config = config;
    this.codec = codecString(config.sps);
    this.#start();
  }

  // A frame packet, parsed.
  decode(frame, receivedAt) {
    if (!this.config) {
      this.onAck(frame.timestamp);
      return;
    }
    if (!this.decoder || this.decoder.state === 'closed') this.#start();
    if (this.waitingForKeyframe && !frame.keyframe) {
      this.onAck(frame.timestamp);
      this.#requestKeyframe();
      return;
    }
    const data = frame.keyframe
      ? joined([START_CODE, this.config.sps, START_CODE, this.config.pps, frame.data])
      : frame.data;
    // Chunk numbers, not the capture times, go into the decoder: those are
    // nanoseconds of the computer's clock, more than a double holds exactly.
    const chunk = this.nextChunk++;
    this.pending.set(chunk, { timestamp: frame.timestamp, receivedAt });
    try {
      this.decoder.decode(new EncodedVideoChunk({
        type: frame.keyframe ? 'key' : 'delta',
        timestamp: chunk,
        data,
      }));
      if (frame.keyframe) this.waitingForKeyframe = false;
    } catch (error) {
      this.#failed(error);
    }
  }

  // The link is gone: nothing more will be decoded with this decoder.
  close() {
    this.pending.clear();
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    this.decoder = null;
    this.config = null;
    this.waitingForKeyframe = true;
  }

  #start() {
    this.#acknowledgePending();
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
    const decoder = new VideoDecoder({
      output: (picture) => this.#output(picture),
      error: (error) => {
        if (this.decoder === decoder) this.#failed(error);
      },
    });
    decoder.configure({
      codec: this.codec,
      codedWidth: this.config.width,
      codedHeight: this.config.height,
      optimizeForLatency: true,
    });
    this.decoder = decoder;
    this.waitingForKeyframe = true;
  }

  #output(picture) {
    const chunk = picture.timestamp;
    let receivedAt = performance.now();
    // Chunks before this one that gave no picture are done with too.
    for (const [number, entry] of this.pending) {
      if (number > chunk) break;
      this.pending.delete(number);
      this.onAck(entry.timestamp);
      if (number === chunk) receivedAt = entry.receivedAt;
    }
    this.onPicture(picture, receivedAt);
  }

  #failed(error) {
    this.failures++;
    console.warn('Tavelo: frame tidak bisa didekode:', error && error.message);
    this.#requestKeyframe(true);
    this.#start();
  }

  #acknowledgePending() {
    for (const entry of this.pending.values()) this.onAck(entry.timestamp);
    this.pending.clear();
  }

  #requestKeyframe(now = false) {
    const t = performance.now();
    if (!now && t - this.lastRequest < REQUEST_SPACING_MS) return;
    this.lastRequest = t;
    this.onKeyframeRequest();
  }
}
