// The page of velmoran-host serve: one live connection to the server, which carries the page's
// requests to the plugins and their answers back.
"use strict";

const token = new URLSearchParams(location.search).get("token") || "";
const $ = (id) => document.getElementById(id);
let socket = null;
let nextId = 1;
const pending = new Map();  // request id -> where its answer is shown
// The events kept on the page per stream: the latest, newest first; the count is the server's.
const kShownEvents = 500;
const streams = new Map();  // channel -> { count, list, heading, ended }
// The traffic's lines kept on the page, newest first, of the channel chosen (or all); the counts
// are the server's.
const kShownTraffic = 500;
let trafficCounts = { count: 0, counts: {} };

function connect() {
  socket = new WebSocket(`ws://${location.host}/live?token=${encodeURIComponent(token)}`);
  socket.onopen = () => { $("connection").textContent = "connected"; };
  socket.onclose = (event) => {
    $("connection").textContent = "disconnected";
    if (event.code === 1009) {
      notice("the request was too large: the server takes requests of up to 1048576 bytes");
    } else if (event.reason) {
      notice(`the connection closed: ${event.reason}`);
    }
  };
  socket.binaryType = "arraybuffer";
  socket.onmessage = (event) => {
    if (event.data instanceof ArrayBuffer) {
      receiveFrame(event.data);
    } else {
      receive(JSON.parse(event.data));
    }
  };
}

function notice(text) { $("notice").textContent = text; }

function send(request, answerElement) {
  if (!socket || socket.readyState !== WebSocket.OPEN) {
    notice("not connected to the server");
    return;
  }
  notice("");
  request.id = nextId++;
  pending.set(request.id, answerElement);
  if (answerElement) {
    answerElement.textContent = "waiting for the answer";
    answerElement.className = "answer";
  }
  socket.send(JSON.stringify(request));
}

function receive(message) {
  switch (message.op) {
    case "state":
      showChannels(message.channels);
      $("history").replaceChildren();
      message.history.forEach(addHistory);
      message.textures.forEach(listTexture);
      break;
    case "texture":
      listTexture(message);
      break;
    case "channels":
      showChannels(message.channels);
      break;
    case "traffic":
      showTraffic(message);
      break;
    case "answer": {
      const element = takePending(message.id);
      if (message.kind === "annotation") {
        if (element) element.textContent = message.text;
        break;
      }
      if (message.kind === "traffic") {
        // The kept traffic of the channel chosen, which replaces the lines shown.
        if (message.channel === $("traffic-channel").value) {
          $("traffic").replaceChildren();
          addTrafficLines(message.entries);
          showTrafficCount();
        }
        break;
      }
      if (element) showAnswer(element, message);
      if (message.kind === "texture" && message.ok && message.texture) {
        // Listed at its registration already; the heading says which method answered its id.
        const texture = textures.get(message.texture);
        if (texture) texture.heading.textContent = `${message.words[2]}: ${message.text}`;
      }
      if (message.kind === "listen" && message.ok && message.text === "listening") {
        startStream(message.words[1]);
      }
      if (message.words) addHistory(message);
      break;
    }
    case "reloaded":
      // --watch noticed a new build of a library and loaded it.
      showAnswer($("reload-answer"), message);
      if (!message.ok) notice(message.error);
      break;
    case "events":
      showEvents(message);
      break;
    case "refused": {
      const element = takePending(message.id);
      if (element) {
        element.textContent = message.error;
        element.className = "answer refused";
      }
      notice(message.error);
      break;
    }
  }
}

function takePending(id) {
  const element = pending.get(id);
  pending.delete(id);
  return element;
}

function answerClass(entry) {
  if (!entry.ok) return "failed";
  return entry.text.startsWith("error ") || entry.text === "not implemented" ? "plugin-error" : "ok";
}

function answerText(entry) {
  const result = entry.ok ? entry.text : entry.error;
  return `${result}  (${entry.ms.toFixed(1)} ms)`;
}

function showAnswer(element, entry) {
  element.textContent = answerText(entry);
  element.className = `answer ${answerClass(entry)}`;
}

function showChannels(channels) {
  const list = $("channels");
  list.replaceChildren();
  const names = $("channel-names");
  names.replaceChildren();
  for (const channel of channels) {
    const item = document.createElement("li");
    item.textContent = channel.name;
    if (channel.uses.length > 0) {
      const uses = document.createElement("span");
      uses.className = "uses";
      uses.textContent = ` (${channel.uses.join(", ")})`;
      item.append(uses);
    }
    list.append(item);
    const option = document.createElement("option");
    option.value = channel.name;
    names.append(option);
    addTrafficChannel(channel.name);
  }
}

function addTrafficChannel(name) {
  const select = $("traffic-channel");
  if ([...select.options].some((option) => option.value === name)) return;
  const option = document.createElement("option");
  option.value = name;
  option.textContent = name;
  select.append(option);
}

// A batch of traffic: its lines of the channel chosen go on top, the oldest beyond the cap off.
function showTraffic(message) {
  trafficCounts = { count: message.count, counts: message.counts };
  for (const name of Object.keys(message.counts)) addTrafficChannel(name);
  const chosen = $("traffic-channel").value;
  addTrafficLines(message.entries.filter((entry) => chosen === "" || entry.channel === chosen));
  showTrafficCount();
}

function showTrafficCount() {
  const chosen = $("traffic-channel").value;
  const count = chosen === "" ? trafficCounts.count : (trafficCounts.counts[chosen] || 0);
  const shown = $("traffic").children.length;
  $("traffic-count").textContent =
      `${count} messages${chosen === "" ? "" : " on " + chosen}` +
      (count > shown ? `, the latest ${shown} shown` : "");
}

// Entries oldest first, as the server sends them.
function addTrafficLines(entries) {
  const list = $("traffic");
  for (const entry of entries) {
    const item = document.createElement("li");
    item.className = entry.direction === "to plugin" ? "to-plugin" : "from-plugin";
    item.dataset.channel = entry.channel;
    item.dataset.number = entry.number;
    const time = document.createElement("span");
    time.className = "time";
    time.textContent = `${(entry.at / 1000).toFixed(3)} s`;
    const direction = document.createElement("span");
    direction.className = "direction";
    direction.textContent = entry.direction === "to plugin" ? "\u2192 " : "\u2190 ";
    const line = document.createElement("span");
    line.className = "line";
    line.textContent = `${entry.kind} ${entry.channel} ${entry.size} B: ${entry.text}`;
    const annotate = document.createElement("button");
    annotate.type = "button";
    annotate.className = "annotate";
    annotate.textContent = "bytes";
    annotate.addEventListener("click", () => {
      let annotation = item.querySelector("pre");
      if (annotation) {
        annotation.remove();
        return;
      }
      annotation = document.createElement("pre");
      annotation.className = "annotation";
      item.append(annotation);
      send({ op: "annotate", number: entry.number }, annotation);
    });
    item.append(time, direction, line, annotate);
    list.prepend(item);
  }
  while (list.children.length > kShownTraffic) list.lastElementChild.remove();
}

function startStream(channel) {
  let stream = streams.get(channel);
  if (!stream) {
    const box = document.createElement("div");
    box.className = "stream";
    const heading = document.createElement("h3");
    const list = document.createElement("ol");
    box.append(heading, list);
    $("streams").prepend(box);
    stream = { heading, list };
    streams.set(channel, stream);
  }
  stream.channel = channel;
  stream.count = 0;
  stream.state = "listening";
  stream.list.replaceChildren();
  showStreamHeading(stream);
}

function showStreamHeading(stream) {
  stream.heading.textContent = `${stream.channel}: ${stream.count} events (${stream.state})`;
  stream.heading.dataset.count = String(stream.count);
}

// A batch of a stream's events: its latest events, and the count of all so far.
function showEvents(message) {
  const stream = streams.get(message.channel);
  if (!stream) return;
  stream.count = message.count;
  if (message.ended) stream.state = "ended";
  if (message.error) stream.state = message.error;
  const time = `${(message.at / 1000).toFixed(3)} s`;
  const items = message.events.map((text) => {
    const item = document.createElement("li");
    const at = document.createElement("span");
    at.className = "time";
    at.textContent = time;
    item.append(at, text);
    return item;
  });
  items.reverse();
  stream.list.prepend(...items);
  while (stream.list.childElementCount > kShownEvents) stream.list.lastElementChild.remove();
  showStreamHeading(stream);
}

// The textures shown, by the server's key (ids are each plugin's own): { canvas, stats, drawn }.
const textures = new Map();

// A texture registered (shown from then on) or unregistered (its last frame stays, marked).
function listTexture(message) {
  const texture = textures.get(message.texture);
  if (message.registered && !texture) {
    addTexture(message.texture, `texture ${message.id}`);
  } else if (!message.registered && texture) {
    texture.box.classList.add("unregistered");
    texture.heading.textContent += " (unregistered)";
  }
}

function addTexture(id, name) {
  const box = document.createElement("div");
  box.className = "texture";
  box.id = `texture-${id}`;
  const heading = document.createElement("h3");
  heading.textContent = name;
  const canvas = document.createElement("canvas");
  canvas.width = 0;
  canvas.height = 0;
  const stats = document.createElement("div");
  stats.className = "stats";
  const save = document.createElement("button");
  save.type = "button";
  save.textContent = "Save the frame as PNG";
  const saved = document.createElement("span");
  saved.className = "answer";
  // The frame shown may have been sent smaller than it is: the server sends it again at full size.
  save.onclick = () => {
    const texture = textures.get(id);
    if (texture.pull === 0) return;
    const request = { op: "save", texture: id, pull: texture.pull };
    send(request, saved);
    texture.saving = request.id;
  };
  box.append(heading, canvas, stats, save, saved);
  $("textures").prepend(box);
  textures.set(id, { box, heading, canvas, stats, saved, saving: 0, drawn: 0, pull: 0 });
}

// The width in pixels the page draws a texture at: its box's, less the canvas's border.
function drawnWidth(texture) {
  return Math.max(1, Math.floor((texture.box.clientWidth - 2) * devicePixelRatio));
}

// A frame: the texture's key, the engine's pull count, the frame's width and height, the width
// and height it was sent at, and its purpose (0: shown, 1: saved), as 32-bit little-endian
// numbers, then RGBA at the size sent.
function receiveFrame(buffer) {
  const header = new DataView(buffer, 0, 28);
  const [id, pull, width, height, sentWidth, sentHeight, purpose] =
    Array.from({ length: 7 }, (_, i) => header.getUint32(4 * i, true));
  const texture = textures.get(id);
  if (!texture) return;
  const pixels = new Uint8ClampedArray(buffer, 28, sentWidth * sentHeight * 4);
  if (purpose === 1) {
    savePng(texture, id, pull, pixels, width, height);
  } else {
    showFrame(texture, id, pull, pixels, { width, height, sentWidth, sentHeight });
  }
}

function showFrame(texture, id, pull, pixels, size) {
  const { canvas } = texture;
  if (canvas.width !== size.sentWidth || canvas.height !== size.sentHeight) {
    canvas.width = size.sentWidth;
    canvas.height = size.sentHeight;
  }
  if (size.sentWidth > 0 && size.sentHeight > 0) {
    canvas.getContext("2d").putImageData(new ImageData(pixels, size.sentWidth, size.sentHeight), 0, 0);
  }
  texture.drawn += 1;
  texture.pull = pull;
  const shownAt = size.sentWidth !== size.width ? ` (shown at ${size.sentWidth}x${size.sentHeight})` : "";
  texture.stats.textContent = `${size.width}x${size.height}${shownAt}, frame ${pull}, ` +
    `drawn ${texture.drawn}, dropped ${pull - texture.drawn}`;
  Object.assign(canvas.dataset, {
    pull: String(pull), drawn: String(texture.drawn), width: String(size.width), height: String(size.height),
  });
  // The next frame when the display takes one, at the width it is drawn at now.
  requestAnimationFrame(() => {
    if (socket.readyState === WebSocket.OPEN) {
      socket.send(JSON.stringify({ op: "frame", texture: id, width: drawnWidth(texture) }));
    }
  });
}

// Saves a frame the server sent at full size as a PNG file.
function savePng(texture, id, pull, pixels, width, height) {
  takePending(texture.saving);
  const name = `texture-${id}-frame-${pull}.png`;
  texture.saved.textContent = width > 0 && height > 0 ? name : `frame ${pull} is empty, no picture to save`;
  texture.saved.className = width > 0 && height > 0 ? "answer ok" : "answer failed";
  if (width === 0 || height === 0) return;
  const full = document.createElement("canvas");
  full.width = width;
  full.height = height;
  full.getContext("2d").putImageData(new ImageData(pixels, width, height), 0, 0);
  full.toBlob((blob) => {
    const link = document.createElement("a");
    link.download = name;
    link.href = URL.createObjectURL(blob);
    link.click();
    // The download has taken the file's bytes long before.
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }, "image/png");
}

// The request that repeats a history entry, from the words of its command line.
function requestOf(entry) {
  const words = entry.words;
  // call and texture: --channel CHANNEL METHOD [ARGUMENTS]
  if (entry.kind === "call" || entry.kind === "texture") {
    return { op: entry.kind, channel: words[2], method: words[3], arguments: words[4] || "" };
  }
  if (entry.kind === "send") return { op: "send", channel: words[1], message: words[2] };
  if (entry.kind === "listen") return { op: "listen", channel: words[1], arguments: words[2] || "" };
  const request = { op: "window" };
  let rest = words.slice(1);
  if (rest[0] === "--lparam-string") {
    request.lparamString = rest[1];
    rest = rest.slice(2);
  }
  ["message", "wparam", "lparam"].forEach((field, index) => {
    if (rest[index] !== undefined) request[field] = rest[index];
  });
  return request;
}

function addHistory(entry) {
  const item = document.createElement("li");
  const what = document.createElement("code");
  what.textContent = entry.words.join(" ");
  const answer = document.createElement("div");
  answer.className = "answer";
  showAnswer(answer, entry);
  const command = document.createElement("code");
  command.className = "command";
  command.textContent = entry.command;
  const rerun = document.createElement("button");
  rerun.type = "button";
  rerun.className = "rerun";
  rerun.textContent = "Run again";
  rerun.onclick = () => send(requestOf(entry), $(`${entry.kind}-answer`));
  const copy = document.createElement("button");
  copy.type = "button";
  copy.textContent = "Copy command line";
  copy.onclick = () => navigator.clipboard && navigator.clipboard.writeText(entry.command);
  item.append(what, answer, command, rerun, copy);
  $("history").prepend(item);
}

// The form OP-form sends a request of op with its fields, each from the element OP-FIELD; the
// answer goes to OP-answer.
function submitsRequest(op, fields) {
  $(`${op}-form`).onsubmit = (event) => {
    event.preventDefault();
    const request = { op };
    for (const field of fields) request[field] = $(`${op}-${field}`).value;
    send(request, $(`${op}-answer`));
  };
}

submitsRequest("call", ["channel", "method", "arguments"]);
submitsRequest("send", ["channel", "message"]);
submitsRequest("texture", ["channel", "method", "arguments"]);
submitsRequest("listen", ["channel", "arguments"]);

$("cancel").onclick = () => {
  const channel = $("listen-channel").value;
  const stream = streams.get(channel);
  send({ op: "cancel", channel }, $("listen-answer"));
  if (stream) {
    stream.state = "cancelled";
    showStreamHeading(stream);
  }
};

const kWindowMessages = { power: "0x218", setting: "0x1A", display: "0x7E" };

$("window-kind").onchange = () => {
  const kind = $("window-kind").value;
  $("window-message-label").hidden = kind !== "raw";
  $("window-name-label").hidden = kind !== "setting";
  $("window-lparam-label").hidden = kind === "setting";
  if (kind !== "raw") $("window-message").value = kWindowMessages[kind];
};
$("window-kind").onchange();

$("window-form").onsubmit = (event) => {
  event.preventDefault();
  const kind = $("window-kind").value;
  const request = { op: "window", message: $("window-message").value, wparam: $("window-wparam").value };
  if (kind === "setting") {
    request.lparamString = $("window-name").value;
  } else {
    request.lparam = $("window-lparam").value;
  }
  send(request, $("window-answer"));
};

// The filter shows the kept traffic of the channel chosen, then its new lines as they come.
$("traffic-channel").onchange = () => {
  $("traffic").replaceChildren();
  showTrafficCount();
  send({ op: "traffic", channel: $("traffic-channel").value }, null);
};

$("reload").onclick = () => send({ op: "reload" }, $("reload-answer"));

$("stop").onclick = () => {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify({ op: "stop" }));
};

connect();
