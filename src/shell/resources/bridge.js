// The page side of the command bridge, added to every top-level page at document start.
(() => {
  'use strict';
  if (window.__KRT__) return;

  // The shell puts the bridge's address (kBridgeAddress) in place of the name.
  const endpoint = '__KRT_BRIDGE_ADDRESS__';
  const handlers = new Map();

  // Bodies larger than this travel in parts of this size: the native side writes each part
  // while the next one is on its way, and never has to hold the whole body.
  const partSize = 1 << 20;

  function bytesOf(body) {
    if (body instanceof Blob) return body;
    if (body instanceof ArrayBuffer) return new Uint8Array(body);
    if (ArrayBuffer.isView(body)) {
      return new Uint8Array(body.buffer, body.byteOffset, body.byteLength);
    }
    throw new TypeError('invoke expects an ArrayBuffer, a typed array or a Blob as body');
  }

  // The engine cannot hand a Blob body to the native side safely, so every body travels as
  // bytes.
  async function slice(bytes, start, end) {
    if (bytes instanceof Blob) return await bytes.slice(start, end).arrayBuffer();
    return bytes.subarray(start, end);
  }

  function send(command, body, headers) {
    return fetch(endpoint + encodeURIComponent(command), {
      method: 'POST',
      headers: { ...headers, 'x-krt-bridge': '1' },
      body,
    });
  }

  async function settle(response) {
    const text = await response.text();
    let value = null;
    try {
      value = text === '' ? null : JSON.parse(text);
    } catch {
      value = text;
    }
    if (!response.ok) throw value;
    return value;
  }

  function uploadId() {
    const random = crypto.getRandomValues(new Uint8Array(16));
    return Array.from(random, (byte) => byte.toString(16).padStart(2, '0')).join('');
  }

  async function sendBytes(command, body, headers) {
    const bytes = bytesOf(body);
    const size = bytes instanceof Blob ? bytes.size : bytes.byteLength;
    if (size <= partSize) return settle(await send(command, await slice(bytes, 0, size), headers));
    const id = uploadId();
    for (let offset = 0; offset < size; offset += partSize) {
      const end = Math.min(size, offset + partSize);
      const response = await send(command, await slice(bytes, offset, end), {
        ...headers,
        'x-krt-upload': `${id} ${offset} ${size}`,
      });
      // 202: the part was taken and the command waits for the next one. Any other answer is
      // the command's own, which it may give before it has seen every part.
      if (response.status !== 202) return settle(response);
    }
    throw new Error('the command did not answer');
  }

  async function invoke(command, argsOrBytes, headers) {
    if (headers !== undefined) {
      return sendBytes(command, argsOrBytes, {
        ...headers,
        'content-type': 'application/octet-stream',
      });
    }
    return settle(
      await send(command, JSON.stringify(argsOrBytes ?? {}), {
        'content-type': 'application/json',
      }),
    );
  }

  async function listen(event, handler) {
    await invoke('core:event:listen', { event });
    if (!handlers.has(event)) handlers.set(event, new Set());
    handlers.get(event).add(handler);
    return () => {
      const set = handlers.get(event);
      if (set) set.delete(handler);
      return invoke('core:event:unlisten', { event });
    };
  }

  // The program decides in a script world of its own whether this document may receive an
  // event, and only then hands it over as this DOM event; the bridge registers for it before any
  // of the page's scripts run.
  const parse = JSON.parse;
  document.addEventListener('krt-bridge-event', (domEvent) => {
    if (typeof domEvent.detail !== 'string') return;
    const { event, payload } = parse(domEvent.detail);
    for (const handler of handlers.get(event) ?? []) {
      try {
        handler({ event, payload });
      } catch (error) {
        setTimeout(() => { throw error; });
      }
    }
  });

  // A document of an opaque origin (a page served sandboxed, such as an uploaded file) may not
  // show notifications, but the engine never answers its request for them, and a request still
  // open when the window closes ends the program abnormally. It is answered here instead.
  if (self.origin === 'null' && typeof Notification === 'function') {
    const refuse = function requestPermission(callback) {
      if (typeof callback === 'function') queueMicrotask(() => callback('denied'));
      return Promise.resolve('denied');
    };
    Object.defineProperty(Notification, 'requestPermission', {
      value: refuse,
      enumerable: false,
      configurable: false,
      writable: false,
    });
  }

  Object.defineProperty(window, '__KRT__', {
    value: Object.freeze({ invoke, listen }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
