// velmoran-host serve's page in Debian's chromium, headless, driven by playwright-core (which
// downloads no browser): a call and its answer, an error answer, the history's re-run, window
// messages, the refusals of requests without the token, for another Host and from another
// origin, textures, and a reload by --watch and by the button. Screenshots go to the output
// directory.
//
//   node serve_page_test.mjs --tool PATH [--runner CMD] --out DIR --replace LIB --rebuilt LIB2
//       -- --plugin LIB --plugin ...
//
// --runner runs the tool through another program (wine for velmoran-host.exe). The tool's own
// arguments follow "--": the tests' counter plugin as LIB, their window event, texture and stream
// plugins, the color_bars and system_monitor examples and the README's plugin. The test replaces
// LIB with a copy of LIB2 (the build's own plugin) and reloads.

import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, readFileSync, renameSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import readline from "node:readline";
import { chromium } from "playwright-core";

function parseArguments(argv) {
  const options = { runner: "", out: "serve-screenshots", tool: "", toolArguments: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--") {
      options.toolArguments = argv.slice(i + 1);
      break;
    }
    options[argv[i].replace(/^--/, "")] = argv[++i];
  }
  if (!options.tool) throw new Error("--tool PATH is needed");
  return options;
}

// Starts serve and resolves with its address line and the process.
function startServe(options) {
  const command = options.runner ? options.runner : options.tool;
  const args = options.runner ? [options.tool] : [];
  // --watch: a replaced library is loaded again by itself.
  args.push("serve", "--watch", ...options.toolArguments);
  const tool = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
  const exited = new Promise((resolve) => tool.on("exit", (code) => resolve(code)));
  const address = new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: tool.stdout });
    lines.once("line", (line) => resolve(line.trim()));
    tool.on("exit", (code) => reject(new Error(`serve ended with ${code} before its address`)));
  });
  return { tool, exited, address };
}

// One raw GET with the headers given; resolves with the status code.
function rawGet(port, target, headers) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host: "127.0.0.1", port, path: target, headers, setHost: false, agent: false });
    request.on("response", (response) => {
      response.resume();
      resolve(response.statusCode);
    });
    // A switch to the WebSocket protocol, which a refused request must not get.
    request.on("upgrade", (response, socket) => {
      socket.destroy();
      resolve(response.statusCode);
    });
    request.on("error", reject);
    request.end();
  });
}

function upgradeHeaders(host, origin) {
  return {
    Host: host,
    Origin: origin,
    Upgrade: "websocket",
    Connection: "Upgrade",
    "Sec-WebSocket-Version": "13",
    "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
  };
}

// The processor time a process has used so far, in seconds (Linux's /proc).
const kClockTicks = Number(execFileSync("getconf", ["CLK_TCK"]).toString());
function cpuSeconds(pid) {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ");
  return (Number(fields[11]) + Number(fields[12])) / kClockTicks;
}

// The processor time of the command and its children, in seconds, as bash's times reports it.
function commandCpuSeconds(command) {
  const lines = execFileSync("bash", ["-c", `${command} > /dev/null; times`]).toString().trim().split("\n");
  const seconds = (text) => { const [m, s] = text.replace(/s$/, "").split("m"); return Number(m) * 60 + Number(s); };
  const [user, system] = lines[lines.length - 1].split(" ");
  return seconds(user) + seconds(system);
}

const quote = (word) => `'${word.replace(/'/g, "'\\''")}'`;

async function expectText(page, selector, expected) {
  await page.waitForFunction(
    ([selector, expected]) => {
      const element = document.querySelector(selector);
      return element && element.textContent.startsWith(expected);
    },
    [selector, expected],
  );
}

// Checks color_bars' pattern in the page: every pixel is ((x + n) % 256, y % 256, (4 n) % 256, 255)
// for the frame n shown, as tools/check-color-bars-png checks its PNG files. The pixels are the
// canvas's, which shows the frame at the width the page draws it (the pixel (x, y) is then the
// frame's (x * W / w, y * H / h)), or those of a PNG file, at full size. Resolves with
// "WxH of FWxFH", or with the first pixel that is wrong.
function checkColorBars(page, canvas, png) {
  return page.evaluate(async ({ canvas, png }) => {
    let image;
    let full;
    if (png) {
      const bytes = Uint8Array.from(atob(png), (c) => c.charCodeAt(0));
      const bitmap = await createImageBitmap(new Blob([bytes], { type: "image/png" }),
        { colorSpaceConversion: "none", premultiplyAlpha: "none" });
      const context = new OffscreenCanvas(bitmap.width, bitmap.height).getContext("2d");
      context.drawImage(bitmap, 0, 0);
      image = context.getImageData(0, 0, bitmap.width, bitmap.height);
      full = { width: bitmap.width, height: bitmap.height };
    } else {
      const element = document.querySelector(canvas);
      image = element.getContext("2d").getImageData(0, 0, element.width, element.height);
      full = { width: Number(element.dataset.width), height: Number(element.dataset.height) };
    }
    const { data, width, height } = image;
    const n = data[0];
    if (data[2] !== (4 * n) % 256) return `pixel (0, 0) is no frame of the pattern: ${data.slice(0, 4)}`;
    for (let y = 0; y < height; ++y) {
      const fy = Math.floor((y * full.height) / height);
      for (let x = 0; x < width; ++x) {
        const fx = Math.floor((x * full.width) / width);
        const at = (y * width + x) * 4;
        const want = [(fx + n) % 256, fy % 256, (4 * n) % 256, 255];
        for (let c = 0; c < 4; ++c) {
          if (data[at + c] !== want[c]) return `pixel (${x}, ${y}) is ${data.slice(at, at + 4)}, not ${want}`;
        }
      }
    }
    return `${width}x${height} of ${full.width}x${full.height}`;
  }, { canvas, png });
}

// Saves the frame a texture's box shows as PNG and resolves with the pull of the frame shown at
// the click, the file's name and its bytes in base64.
async function saveFrame(page, box) {
  const [download, pull] = await Promise.all([page.waitForEvent("download"), page.evaluate((box) => {
    const pull = document.querySelector(`${box} canvas`).dataset.pull;
    document.querySelector(`${box} button`).click();
    return pull;
  }, box)]);
  return { pull, name: download.suggestedFilename(), png: readFileSync(await download.path()).toString("base64") };
}

async function call(page, channel, method, args) {
  await page.fill("#call-channel", channel);
  await page.fill("#call-method", method);
  await page.fill("#call-arguments", args);
  await page.click("#call-form button[type=submit]");
}

const options = parseArguments(process.argv.slice(2));
// The examples and the README's plugin must be among the tool's arguments.
for (const library of ["color_bars", "system_monitor", "my_plugin"]) {
  assert.ok(options.toolArguments.some((argument) => new RegExp(`${library}\\.(so|dll)$`).test(argument)),
    `the tool's arguments name the ${library} library`);
}
mkdirSync(options.out, { recursive: true });
const serve = startServe(options);
const address = await serve.address;
const url = new URL(address);
const port = Number(url.port);
const token = url.searchParams.get("token");
assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{32}$/);
const report = [];

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
try {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(address);
  await expectText(page, "#connection", "connected");

  // A call and its answer, with the time it took.
  await call(page, "velmoran_test/counter", "increment", "2");
  await expectText(page, "#call-answer", "2  (");
  assert.equal(await page.getAttribute("#call-answer", "class"), "answer ok");
  // An error answer, shown as the tool shows it.
  await call(page, "velmoran_test/counter", "increment", '"x"');
  await expectText(page, "#call-answer", 'error {"code": "bad_arguments"');
  assert.equal(await page.getAttribute("#call-answer", "class"), "answer plugin-error");
  // The README's plugin, as tools/doc-blocks takes it out of the page: its call prints 42.
  await call(page, "my_plugin", "getAnswer", "");
  await expectText(page, "#call-answer", "42  (");
  // Bad input: a clear message, and the server lives on.
  await call(page, "velmoran_test/counter", "increment", "[1,");
  await expectText(page, "#call-answer", "velmoran-host: ARGS");
  await call(page, "velmoran_test/nothing", "total", "");
  await expectText(page, "#call-answer", 'velmoran-host: nothing listens on channel "velmoran_test/nothing"');
  // The history's re-run of the first call (the oldest entry, last in the list).
  const entries = page.locator("#history li");
  assert.equal(await entries.count(), 4);
  await entries.last().locator("button.rerun").click();
  await expectText(page, "#call-answer", "4  (");
  assert.equal(await entries.count(), 5);
  const command = await entries.first().locator(".command").textContent();
  assert.match(command, /^velmoran-host call --plugin .* --channel velmoran_test\/counter increment 2$/);
  // The channels, marked with what they were used as.
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#channels li")].some((item) =>
      item.textContent === "velmoran_test/counter (method calls)"));

  // Window messages: a setting change with its name, and a raw message a delegate handles.
  await page.selectOption("#window-kind", "setting");
  await page.fill("#window-name", "ImmersiveColorSet");
  await page.click("#window-form button[type=submit]");
  await expectText(page, "#window-answer", "not handled");
  await page.selectOption("#window-kind", "raw");
  await page.fill("#window-message", "0x8000");
  await page.fill("#window-wparam", "9");
  await page.fill("#window-lparam", "2");
  await page.click("#window-form button[type=submit]");
  await expectText(page, "#window-answer", "handled 7");
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(options.out, "serve-call.png") });

  // Refusals: the page's files without the token or with another, a file that is not the
  // page's, another Host (a name rebound to 127.0.0.1), and the live connection from another
  // origin or without the token.
  const host = `127.0.0.1:${port}`;
  const wrong = token.replace(/^./, (c) => (c === "a" ? "b" : "a"));
  const refusals = [
    ["/", { Host: host }, 403],
    [`/?token=${wrong}`, { Host: host }, 403],
    [`/../../etc/passwd?token=${token}`, { Host: host }, 404],
    [`/?token=${token}`, { Host: `rebound.example:${port}` }, 403],
    [`/live?token=${token}`, upgradeHeaders(host, "http://attacker.example"), 403],
    [`/live?token=${wrong}`, upgradeHeaders(host, `http://${host}`), 403],
    [`/live?token=${token}`, upgradeHeaders(`rebound.example:${port}`, `http://rebound.example:${port}`), 403],
  ];
  for (const [target, headers, status] of refusals) {
    const what = `${target} with ${JSON.stringify(headers)}`;
    assert.equal(await rawGet(port, target, headers).catch((error) => `${error.message} for ${what}`), status, what);
  }
  // The browser itself: a page of another origin cannot open the live connection.
  const other = await browser.newPage();
  await other.goto("about:blank");
  const otherOutcome = await other.evaluate(
    ([port, token]) =>
      new Promise((resolve) => {
        const socket = new WebSocket(`ws://127.0.0.1:${port}/live?token=${token}`);
        socket.onopen = () => resolve("opened");
        socket.onerror = () => resolve("refused");
      }),
    [port, token],
  );
  assert.equal(otherOutcome, "refused");
  // None of that reached the plugin: the total is what the page's calls made it.
  await call(page, "velmoran_test/counter", "total", "");
  await expectText(page, "#call-answer", "4  (");
  report.push("call, error answer, the README's plugin, bad input, history re-run, window messages, refusals: passed");

  // A stream's events from the plugin's worker thread arrive while a call is answered; cancel
  // stops them: once its answer is there, the count moves no more.
  const ticks = '.stream h3';
  await page.fill("#listen-channel", "velmoran_test/counter/ticks");
  await page.fill("#listen-arguments", '{"everyMs": 1}');
  await page.click("#listen-form button[type=submit]");
  await expectText(page, "#listen-answer", "listening");
  await page.waitForFunction((selector) => Number(document.querySelector(selector).dataset.count) >= 20, ticks);
  await call(page, "velmoran_test/counter", "increment", "");
  await expectText(page, "#call-answer", "5  (");
  await page.waitForFunction((selector) => Number(document.querySelector(selector).dataset.count) >= 40, ticks);
  await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path: path.join(options.out, "serve-stream.png") });
  await page.click("#cancel");
  await expectText(page, "#listen-answer", "cancelled");
  const cancelledAt = await page.getAttribute(ticks, "data-count");
  await call(page, "velmoran_test/counter", "total", "");
  await expectText(page, "#call-answer", "5  (");
  assert.equal(await page.getAttribute(ticks, "data-count"), cancelledAt);
  report.push(`stream: ${cancelledAt} events until cancel, none after: passed`);

  // A window message and the event the plugin's delegate sends because of it.
  await page.fill("#listen-channel", "velmoran_test/window_events");
  await page.fill("#listen-arguments", "");
  await page.click("#listen-form button[type=submit]");
  await expectText(page, "#listen-answer", "listening");
  await page.selectOption("#window-kind", "setting");
  await page.fill("#window-name", "Policy");
  await page.fill("#window-wparam", "0");
  await page.click("#window-form button[type=submit]");
  await expectText(page, "#window-answer", "not handled");
  await page.waitForFunction(() =>
    [...document.querySelectorAll(".stream li")].some((item) =>
      item.textContent.endsWith("[26, 0, [80, 111, 108, 105, 99, 121]]")));
  report.push("window message with its event: passed");

  // The traffic: a call both ways, each in one line; the filter by channel hides the other
  // channels' lines; a line's full annotation opens on demand.
  await call(page, "velmoran_test/counter", "total", "");
  await expectText(page, "#call-answer", "5  (");
  // A line of the timeline whose text matches the pattern.
  const trafficLine = (pattern) =>
    page.waitForFunction((source) =>
      [...document.querySelectorAll("#traffic li .line")].some((line) => new RegExp(source).test(line.textContent)),
      pattern.source);
  await trafficLine(/^call velmoran_test\/counter 8 B: total null$/);
  await trafficLine(/^answer velmoran_test\/counter 10 B: 5$/);
  await trafficLine(/^event velmoran_test\/window_events \d+ B: \[26, 0, \[80, 111, 108, 105, 99, 121\]\]$/);
  await page.selectOption("#traffic-channel", "velmoran_test/counter");
  await page.waitForFunction(() => {
    const lines = [...document.querySelectorAll("#traffic li")];
    return lines.length > 0 && lines.every((line) => line.dataset.channel === "velmoran_test/counter");
  });
  await trafficLine(/^call velmoran_test\/counter 8 B: total null$/);
  const answerLine = page.locator("#traffic li", { hasText: "answer velmoran_test/counter 10 B: 5" }).first();
  await answerLine.locator("button.annotate").click();
  await page.waitForFunction(() =>
    [...document.querySelectorAll("#traffic pre")].some((pre) => /flag 0 \(success\)/.test(pre.textContent)));
  const annotation = await answerLine.locator("pre").textContent();
  assert.match(annotation, /result type 4 int64: 5/, annotation);
  await page.selectOption("#traffic-channel", "");
  await trafficLine(/^event velmoran_test\/window_events \d+ B: \[26, 0, \[80, 111, 108, 105, 99, 121\]\]$/);
  report.push("traffic: a call both ways, the filter by channel, the annotation: passed");

  // A message on a plain message channel and its reply.
  await page.fill("#send-channel", "velmoran_test/echo");
  await page.fill("#send-message", '{"hello": [1, 2.5]}');
  await page.click("#send-form button[type=submit]");
  await expectText(page, "#send-answer", '{"hello": [1, 2.5]}  (');
  report.push("message and its reply: passed");

  {
    // The system_monitor example's system event for a setting change, with the setting's name.
    await page.fill("#listen-channel", "system_monitor/system_events");
    await page.fill("#listen-arguments", "");
    await page.click("#listen-form button[type=submit]");
    await expectText(page, "#listen-answer", "listening");
    await page.selectOption("#window-kind", "setting");
    await page.fill("#window-name", "ImmersiveColorSet");
    await page.click("#window-form button[type=submit]");
    await page.waitForFunction(() =>
      [...document.querySelectorAll(".stream li")].some((item) =>
        item.textContent.endsWith('{"event": "setting", "name": "ImmersiveColorSet"}')));
    report.push("system_monitor's setting event for a setting change: passed");
  }

  if (!options.runner) {
    // Measured, not judged: events from 4 worker threads at full speed. The count on the page is
    // exact, a call is answered meanwhile, and the server's processor time per event is set
    // against velmoran-host listen's writing the same events to /dev/null.
    const kWorkers = 4;
    const kEach = 50000;
    const workers = `{"workers": [${kWorkers}, ${kEach}]}`;
    const before = cpuSeconds(serve.tool.pid);
    const started = Date.now();
    await page.fill("#listen-channel", "velmoran_test/events");
    await page.fill("#listen-arguments", workers);
    await page.click("#listen-form button[type=submit]");
    await call(page, "velmoran_test/counter", "total", "");
    await expectText(page, "#call-answer", "5  (");
    const answeredAfter = Date.now() - started;
    const events = ".stream h3";
    await page.waitForFunction(
      ([selector, total]) => Number(document.querySelector(selector).dataset.count) >= total,
      [events, kWorkers * kEach], { timeout: 300000 });
    const took = Date.now() - started;
    const served = cpuSeconds(serve.tool.pid) - before;
    assert.equal(Number(await page.getAttribute(events, "data-count")), kWorkers * kEach);
    await page.click("#cancel");
    await expectText(page, "#listen-answer", "cancelled");
    const streamPlugin = options.toolArguments.find((argument) => /velmoran_stream_test_plugin\.(so|dll)$/.test(argument));
    assert.ok(streamPlugin, "the tests' stream plugin is among the tool's arguments");
    const alone = commandCpuSeconds(
      `${quote(options.tool)} listen --plugin ${quote(streamPlugin)} --count ${kWorkers * kEach} velmoran_test/events ${quote(workers)}`);
    const perEvent = (seconds) => `${((seconds / (kWorkers * kEach)) * 1e6).toFixed(2)} us`;
    report.push(`measured: ${kWorkers * kEach} events from ${kWorkers} workers, all counted on the page in ${took} ms; ` +
      `a call answered ${answeredAfter} ms after the listen; server CPU ${served.toFixed(2)} s ` +
      `(${perEvent(served)} an event) with the page open, velmoran-host listen to /dev/null ${alone.toFixed(2)} s ` +
      `(${perEvent(alone)} an event): ratio ${(served / alone).toFixed(2)}`);
  }

  // A texture is on the page from its registration on, though no texture request asked for its
  // id: here a plain call makes the plugin register one.
  await call(page, "velmoran_test/texture", "stream", '{"width": 8, "height": 4}');
  await page.waitForFunction(() => document.querySelectorAll("#textures .texture").length === 1);
  const listed = "#textures .texture:first-child canvas";
  await page.waitForFunction((canvas) => Number(document.querySelector(canvas).dataset.drawn) >= 3, listed);
  assert.match(await page.textContent("#textures .texture:first-child h3"), /^texture \d+$/);
  report.push("a texture registered by a call, listed and drawn without a texture request: passed");

  // A texture shown as the engine pulls it: the latest frame at the display's pace, the count
  // of the frames pulled and of those drawn and dropped.
  await page.fill("#texture-channel", "velmoran_test/texture");
  await page.fill("#texture-method", "stream");
  await page.fill("#texture-arguments", '{"width": 64, "height": 48}');
  await page.click("#texture-form button[type=submit]");
  await expectText(page, "#texture-answer", "texture ");
  // The texture shown last is first on the page.
  const canvas = "#textures .texture:first-child canvas";
  await page.waitForFunction((canvas) => Number(document.querySelector(canvas).dataset.drawn) >= 10, canvas);
  const shown = await page.evaluate((canvas) => {
    const element = document.querySelector(canvas);
    return { width: element.width, height: element.height, drawn: Number(element.dataset.drawn), pull: Number(element.dataset.pull) };
  }, canvas);
  assert.equal(`${shown.width}x${shown.height}`, "64x48");
  assert.ok(shown.pull >= shown.drawn, `frame ${shown.pull}, drawn ${shown.drawn}`);
  report.push(`texture: 64x48, frame ${shown.pull}, drawn ${shown.drawn}, dropped ${shown.pull - shown.drawn}: passed`);

  {
    // color_bars: every pixel the page drew is ((x + n) % 256, y % 256, (4 n) % 256, 255) for
    // the frame n shown, as tools/check-color-bars-png checks its PNG files. The texture is wider
    // than its box: the page draws it at the box's width, each pixel the frame's nearest one.
    await page.fill("#texture-channel", "color_bars");
    await page.fill("#texture-method", "start");
    await page.fill("#texture-arguments", '{"width": 640, "height": 360, "fps": 60}');
    await page.click("#texture-form button[type=submit]");
    await expectText(page, "#texture-answer", "texture ");
    const bars = "#textures .texture:first-child canvas";
    await page.waitForFunction((count) => document.querySelectorAll("#textures .texture").length === count, 3);
    await page.waitForFunction((canvas) => Number(document.querySelector(canvas).dataset.drawn) >= 30, bars);
    await page.locator("#textures-section").screenshot({ path: path.join(options.out, "serve-texture.png") });
    const drawn = await checkColorBars(page, bars);
    const [, drawnWidth] = drawn.match(/^(\d+)x\d+ of 640x360$/) || [drawn, "no width"];
    assert.ok(Number(drawnWidth) < 640, `color_bars drawn at ${drawn}`);
    report.push(`color_bars: drawn at ${drawn}, every pixel on the page matches the pattern: passed`);
    // The frame shown, saved as PNG: its pull names the file.
    const saved = await saveFrame(page, "#textures .texture:first-child");
    assert.match(saved.name, new RegExp(`^texture-\\d+-frame-${saved.pull}\\.png$`));
    assert.equal(await checkColorBars(page, "", saved.png), "640x360 of 640x360");
    report.push("color_bars: the frame shown saved as PNG, every pixel matches the pattern: passed");

    if (!options.runner) {
      // Measured, not judged: 1920x1080 at 60 frames a second.
      await page.fill("#texture-arguments", '{"width": 1920, "height": 1080, "fps": 60}');
      await page.click("#texture-form button[type=submit]");
      await expectText(page, "#texture-answer", "texture ");
      await page.waitForFunction((count) => document.querySelectorAll("#textures .texture").length === count, 4);
      const large = "#textures .texture:first-child canvas";
      await page.waitForFunction((canvas) => Number(document.querySelector(canvas).dataset.drawn) >= 2, large);
      const counts = (canvas) => page.evaluate((canvas) => {
        const element = document.querySelector(canvas);
        return { drawn: Number(element.dataset.drawn), pull: Number(element.dataset.pull) };
      }, canvas);
      const first = await counts(large);
      const cpu = cpuSeconds(serve.tool.pid);
      // The frames the display takes meanwhile, the most the page can show.
      await page.evaluate(() => {
        window.displayFrames = { count: 0, counting: true };
        const tick = () => {
          window.displayFrames.count += 1;
          if (window.displayFrames.counting) requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      });
      const from = Date.now();
      await page.waitForTimeout(3000);
      const last = await counts(large);
      const displayed = await page.evaluate(() => {
        window.displayFrames.counting = false;
        return window.displayFrames.count;
      });
      const seconds = (Date.now() - from) / 1000;
      const used = cpuSeconds(serve.tool.pid) - cpu;
      // Drawn at the page's width, every pixel one of the frame's; saved at full size.
      const drawnAt = await checkColorBars(page, large);
      assert.match(drawnAt, /^\d+x\d+ of 1920x1080$/);
      const full = await saveFrame(page, "#textures .texture:first-child");
      assert.equal(await checkColorBars(page, "", full.png), "1920x1080 of 1920x1080");
      report.push(`color_bars at 1920x1080: drawn at ${drawnAt}, every pixel one of the frame's; saved at full size, ` +
        "every pixel matches the pattern: passed");
      report.push(`measured: 1920x1080 at 60 fps for ${seconds.toFixed(1)} s: ${((last.drawn - first.drawn) / seconds).toFixed(1)} frames shown a second ` +
        `of ${((last.pull - first.pull) / seconds).toFixed(1)} pulled, the display taking ${(displayed / seconds).toFixed(1)}; server CPU ${((used / seconds) * 100).toFixed(0)} % of one core`);
    }
  }

  // A reload after the library is replaced: --watch notices the new file and reloads by itself,
  // the button reloads again; the new build answers, the history stays.
  const kept = await entries.count();
  assert.equal(await page.textContent("#reload-answer"), "");
  copyFileSync(options.rebuilt, `${options.replace}.next`);
  renameSync(`${options.replace}.next`, options.replace);
  await expectText(page, "#reload-answer", "reloaded");
  await page.click("#reload");
  await expectText(page, "#reload-answer", "reloaded");
  // color_bars' texture went with the plugins; its last frame, still on the page, is saved whole.
  const last = await saveFrame(page, "#textures .texture:first-child");
  assert.match(await checkColorBars(page, "", last.png), /^(\d+x\d+) of \1$/);
  await call(page, "velmoran", "getPlatformVersion", "");
  await page.waitForFunction(() => document.querySelector("#call-answer").className === "answer ok");
  await call(page, "velmoran_test/counter", "total", "");
  await expectText(page, "#call-answer", 'velmoran-host: nothing listens on channel "velmoran_test/counter"');
  assert.equal(await entries.count(), kept + 2);
  await page.reload();
  await expectText(page, "#connection", "connected");
  await page.waitForFunction((kept) => document.querySelectorAll("#history li").length === kept + 2, kept);
  report.push("reload of a replaced library by --watch and by the button, history kept, the last frame of a texture gone saved: passed");

  await page.click("#stop");
  assert.equal(await serve.exited, 0);
} catch (error) {
  serve.tool.kill();
  throw error;
} finally {
  await browser.close();
}
console.log(report.join("\n"));
