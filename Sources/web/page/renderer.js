// Puts pictures on the screen, newest first: a picture that arrives while
// the one before it is still on its way to the screen replaces it. Where
// the browser has MediaStreamTrackGenerator, pictures feed a <video>
// element (the compositor draws them, cheaply); elsewhere the newest is
// drawn on a canvas once per display refresh. Either way the picture is
// letterboxed to the screen.

export class Renderer {
  constructor(video, canvas) {
    this.video = video;
    this.canvas = canvas;
    this.width = 0;
    this.height = 0;
    this.next = null;
    this.busy = false;
    if (typeof MediaStreamTrackGenerator === 'function') {
      this.generator = new MediaStreamTrackGenerator({ kind: 'video' });
      this.writer = this.generator.writable.getWriter();
      video.srcObject = new MediaStream([this.generator]);
      canvas.hidden = true;
    } else {
      video.hidden = true;
      canvas.hidden = false;
      this.context = canvas.getContext('2d', { alpha: false, desynchronized: true });
    }
  }

  // Starts playing; called from the tap that starts the page.
  play() {
    if (this.writer) this.video.play().catch(() => {});
  }

  // Takes ownership of `picture` (a VideoFrame).
  show(picture) {
    this.width = picture.displayWidth;
    this.height = picture.displayHeight;
    if (this.next) this.next.close();
    this.next = picture;
    if (this.busy) return;
    if (this.writer) {
      this.#write();
    } else {
      this.busy = true;
      requestAnimationFrame(() => this.#draw());
    }
  }

  // Where the picture lies on the page, in CSS pixels.
  pictureRect() {
    const box = (this.writer ? this.video : this.canvas).getBoundingClientRect();
    if (!this.width || !this.height) return box;
    const scale = Math.min(box.width / this.width, box.height / this.height);
    const width = this.width * scale;
    const height = this.height * scale;
    return {
      left: box.left + (box.width - width) / 2,
      top: box.top + (box.height - height) / 2,
      width,
      height,
    };
  }

  async #write() {
    this.busy = true;
    while (this.next) {
      const picture = this.next;
      this.next = null;
      try {
        await this.writer.write(picture); // the generator closes it
      } catch {
        picture.close();
      }
    }
    this.busy = false;
  }

  #draw() {
    this.busy = false;
    const picture = this.next;
    this.next = null;
    if (!picture) return;
    const ratio = window.devicePixelRatio || 1;
    const w = Math.round(this.canvas.clientWidth * ratio);
    const h = Math.round(this.canvas.clientHeight * ratio);
    if (this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas.width = w;
      this.canvas.height = h;
    }
    const scale = Math.min(w / picture.displayWidth, h / picture.displayHeight);
    const dw = picture.displayWidth * scale;
    const dh = picture.displayHeight * scale;
    this.context.fillStyle = '#000';
    this.context.fillRect(0, 0, w, h);
    this.context.drawImage(picture, (w - dw) / 2, (h - dh) / 2, dw, dh);
    picture.close();
  }
}
