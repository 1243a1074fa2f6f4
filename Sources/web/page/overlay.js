// A small corner display of the frame rate, the time from a frame's arrival
// to its picture, and the keyframe requests. Off by default: "?info" in the
// address, or the i key, turns it on.

export class Overlay {
  constructor(element, shown) {
    this.element = element;
    this.shown = shown;
    this.times = []; // picture times of the last second
    this.delays = [];
    this.requests = 0;
    element.hidden = !shown;
    setInterval(() => this.#render(), 500);
  }

  toggle() {
    this.shown = !this.shown;
    this.element.hidden = !this.shown;
  }

  picture(delayMs) {
    this.times.push(performance.now());
    this.delays.push(delayMs);
    this.#forgetOld();
  }

  #forgetOld() {
    const now = performance.now();
    while (this.times.length && now - this.times[0] > 1000) {
      this.times.shift();
      this.delays.shift();
    }
  }

  keyframeRequested() {
    this.requests++;
  }

  #render() {
    if (!this.shown) return;
    this.#forgetOld();
    const sorted = [...this.delays].sort((a, b) => a - b);
    const median = sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0;
    this.element.textContent =
      `${this.times.length} fps\n` +
      `datang → tampil ${median.toFixed(1)} ms\n` +
      `minta keyframe ${this.requests}`;
  }
}
