// The page: takes the files the user picks or drops, has the codec (fwgui.js,
// the command line's code compiled to WebAssembly, run in a Web Worker) read
// them and run the image operations, and shows what came back: a verdict, the
// report, a map of the image and the file to download with its SHA-256.
// Nothing is sent anywhere.
//
// Every pick starts a job with a new number; whatever comes back for an
// older job is dropped, so that everything shown belongs to the files last
// picked. A new image clears everything at once, a new GUI file everything
// of step 2.
(function () {
  "use strict";

  const $ = (id) => document.getElementById(id);
  const hex = (n) => "0x" + n.toString(16);
  const hex16 = (n) => "0x" + n.toString(16).padStart(4, "0");
  const count = (n) => n.toLocaleString("en");
  const bytes = (n) => count(n) + (n === 1 ? " byte" : " bytes");
  // A range as the image layer's messages write it: "0x840-0x8ff" (the last
  // byte included), "0x840" for one byte; from [begin, end).
  const range = (from, to) => hex(from) + (to - from > 1 ? "-" + hex(to - 1) : "");
  const span = ([from, to]) => range(from, to);
  const capital = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  const kHeaderEnd = 0x28;  // the header fields, up to the CRC field's end

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className)
      node.className = className;
    if (text !== undefined)
      node.textContent = text;
    return node;
  }

  // ---- The codec ----------------------------------------------------------

  let codec = null;  // { post(message), busy: job numbers sent and not answered, inWorker, stop() }
  let lastJob = 0;

  // A worker started from the codec's own source (see web/wrap.cmake), or,
  // where none can start, the codec on the page itself: it works the same,
  // only the page waits while it decodes or compresses.
  function startCodec(onReady, onPage) {
    let ready = false;
    let stopped = false;
    const busy = new Set();
    const connection = { busy, inWorker: false };
    // The codec stopped (out of memory, say): whatever it was doing is lost.
    const crash = (reason) => {
      const jobs = [...busy];
      busy.clear();
      restartCodec();
      jobs.forEach((job) => answer({ job, kind: "crashed", reason }));
    };
    const receive = (message) => {
      if (stopped)
        return;
      if (message.kind === "ready") {
        ready = true;
        onReady();
      } else if (message.kind === "crashed") {
        crash(message.reason);
      } else {
        if (message.kind !== "progress")
          busy.delete(message.job);
        answer(message);
      }
    };
    const runOnPage = () => {
      const scope = { onmessage: null, postMessage: (message) => setTimeout(() => receive(message)) };
      fwguiCodec(scope);
      document.body.dataset.codec = "page";
      return Object.assign(connection, {
        inWorker: false,
        post: (message) => setTimeout(() => scope.onmessage({ data: message })),
        stop: () => { stopped = true; },
      });
    };
    if (onPage)
      return runOnPage();
    let worker = null;
    try {
      const source = "(" + fwguiCodec.toString() + ")(self);";
      worker = new Worker(URL.createObjectURL(new Blob([source], { type: "text/javascript" })));
    } catch (error) {
      return runOnPage();
    }
    worker.onmessage = (event) => receive(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      if (!ready) {
        worker.terminate();
        runOnPage();
      } else {
        crash(event.message);
      }
    };
    document.body.dataset.codec = "worker";
    return Object.assign(connection, {
      inWorker: true,
      post: (message) => worker.postMessage(message),
      stop: () => {
        stopped = true;
        worker.terminate();
      },
    });
  }

  // A new codec in place of one that stopped, or of a worker busy with jobs
  // nobody waits for any more: ending it is the only way to stop a
  // compression that has begun. On the page itself a replaced job runs to
  // its end and its answer is dropped.
  function restartCodec() {
    codec.stop();
    codec = startCodec(() => {}, !codec.inWorker);
  }

  function send(kind, file, anyway) {
    const job = ++lastJob;
    codec.busy.add(job);
    codec.post({ job, kind, file, smallest: kind === "gui" && $("smallest").checked, anyway: Boolean(anyway) });
    document.body.dataset.job = String(job);
    return job;
  }

  // ---- State --------------------------------------------------------------

  // image: { job, name, size, report, inCodec (read into the codec),
  //          takesGui (inject can put GUI data into it) }
  // gui: { job, name, size, report, file, anyway (asked about and taken) }
  let image = null;
  let gui = null;
  const offers = { gui: null, image: null };  // what each step offers for download

  function setBusy() {
    const waiting = (image && !image.report) || (gui && !gui.report);
    if (waiting)
      document.body.dataset.busy = "yes";
    else
      delete document.body.dataset.busy;
  }

  function announce(text, urgent) {
    const region = $(urgent ? "alert" : "announce");
    region.textContent = "";
    // A moment later, so that the same text twice is announced twice.
    setTimeout(() => { region.textContent = text; }, 50);
  }

  function withdrawOffer(step) {
    if (offers[step])
      URL.revokeObjectURL(offers[step].url);
    offers[step] = null;
    $(step + "-offer").replaceChildren();
  }

  function clearGuiStep() {
    gui = null;
    withdrawOffer("image");
    $("inject-report").hidden = true;
    showError("gui", null);
    showBusy("gui", null);
  }

  function clearAll() {
    image = null;
    clearGuiStep();
    withdrawOffer("gui");
    $("image-report").hidden = true;
    showError("image", null);
    showBusy("image", null);
    $("map-section").hidden = true;
  }

  function setChosen(step, text) {
    $(step + "-name").textContent = text;
  }

  function setGuiEnabled(enabled) {
    $("gui-file").disabled = !enabled;
    $("gui-drop").classList.toggle("disabled", !enabled);
  }

  // ---- Busy, errors -------------------------------------------------------

  const stepNames = {
    reading: "Reading",
    decoding: "Decoding the GUI data",
    compressing: "Compressing the GUI data into a new block",
    packing: "Preparing the download",
    hashing: "Computing the SHA-256",
  };

  function showBusy(step, progress) {
    const box = $(step + "-busy");
    box.hidden = !progress;
    if (!progress)
      return;
    const bar = $(step + "-progress");
    if (progress.step === "reading") {
      const share = progress.total ? progress.done / progress.total : 1;
      $(step + "-busy-text").textContent =
        "Reading " + progress.name + "… " + Math.floor(share * 100) + "% of " + bytes(progress.total);
      bar.value = share;
    } else {
      $(step + "-busy-text").textContent = stepNames[progress.step] + "…";
      bar.removeAttribute("value");  // no measure of how far: a moving bar
    }
  }

  // What to do next, in the page's words, after the message the image
  // operations give (which says what is wrong with the file).
  const imageHints = {
    image_too_large: "Pick the firmware image itself: a copy of the console's firmware, far smaller than this file.",
    image_too_short: "Pick a complete copy of the console's firmware here. GUI data goes in step 2, once the image is in.",
    offset_beyond_image: "Pick a complete copy of the console's firmware here. GUI data goes in step 2, once the image is in.",
    no_block: "Pick a complete copy of the console's firmware here. GUI data goes in step 2, once the image is in.",
    blank_slot: "You can still put GUI data into this image: pick it in step 2.",
    image_truncated: "The copy may have stopped early: copy or download the image again, whole.",
    block_undecodable: "Use another copy of the image if you have one.",
    out_of_memory: "The browser ran out of memory: close other tabs and try again, or use the fwgui command line.",
    internal_error: "This is a fault in fwgui, not in your file: please report it.",
  };
  const guiHints = {
    gui_data_is_image: "Step 2 takes GUI data, such as the file downloaded in step 1 and edited. " +
                       "The firmware image goes in step 1.",
    gui_data_unreadable: "Is this the right file? Step 2 takes GUI data, such as the file downloaded in step 1 and edited.",
    gui_data_incompressible: "Is this the right file? Step 2 takes GUI data, such as the file downloaded in step 1 and edited.",
    gui_data_too_large: "Is this the right file? Step 2 takes GUI data, such as the file downloaded in step 1 and edited.",
    block_does_not_fit: "Use smaller GUI data, or check that the image in step 1 is complete.",
    out_of_memory: "The browser ran out of memory: close other tabs and try again, or use the fwgui command line.",
    internal_error: "This is a fault in fwgui, not in your files: please report it.",
  };
  const imageNeeded = "The image in step 1 cannot take GUI data: pick a complete firmware image there.";
  const smallestNext = "On this page the smallest block is the Smallest block choice above: this button ticks " +
                       "it and makes that block.";

  // Text into a node, each command-line option in it ("--smallest") kept
  // on one line.
  function withOptions(node, text) {
    text.split(/(--[a-z][a-z-]*)/).forEach((piece, i) => node.append(i % 2 ? element("span", "option-name", piece)
                                                                          : piece));
    return node;
  }

  // Brings a box into view, once the rest of the page has settled (the map
  // may appear below), unless it is in view already.
  function reveal(box, block) {
    requestAnimationFrame(() => {
      const seen = box.getBoundingClientRect();
      if (seen.top < 0 || seen.bottom > innerHeight)
        box.scrollIntoView({ block });
    });
  }

  // Shows the error of a step beside it, brings it into view and announces
  // it; null hides it. A notice is a refusal that leaves a way forward, a
  // question one that asks before going on. Actions are buttons in the box,
  // [{label, className, run}]; Escape runs the one marked `escape`, and
  // `focus` names the one that takes the focus.
  function showError(step, error) {
    const box = $(step + "-error");
    box.onkeydown = null;
    if (!error) {
      box.hidden = true;
      box.replaceChildren();
      return;
    }
    box.classList.toggle("notice", Boolean(error.notice));
    box.classList.toggle("question", Boolean(error.question));
    box.replaceChildren(withOptions(element("p", "what"), error.what));
    if (error.next)
      box.append(element("p", "next", error.next));
    let focus = null;
    if (error.actions) {
      const buttons = element("div", "buttons");
      error.actions.forEach((action) => {
        const button = element("button", action.className || "", action.label);
        button.type = "button";
        button.id = action.id;
        button.addEventListener("click", action.run);
        buttons.append(button);
        if (action.focus)
          focus = button;
        if (action.escape)
          box.onkeydown = (event) => {
            if (event.key === "Escape") {
              event.preventDefault();
              action.run();
            }
          };
      });
      box.append(buttons);
    }
    box.hidden = false;
    reveal(box, "center");
    if (focus)
      focus.focus({ preventScroll: true });
    announce((step === "image" ? "Step 1: " : "Step 2: ") + error.what + (error.next ? " " + error.next : ""),
             !error.notice);
  }

  // ---- Downloads ----------------------------------------------------------

  function stem(name) {
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(0, dot) : name;
  }

  function extension(name) {
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(dot) : "";
  }

  function save(offer) {
    const link = document.createElement("a");
    link.href = offer.url;
    link.download = offer.name;
    document.body.append(link);
    link.click();
    link.remove();
  }

  // A download button with the file's name, size and SHA-256 beneath. When
  // there are reasons not to use the file, the button first asks: it shows
  // them again with "Download anyway" and "Cancel" (or Escape).
  function offer(step, label, file, blob, sha256, reasons) {
    withdrawOffer(step);
    const entry = { url: URL.createObjectURL(blob), name: file };
    offers[step] = entry;
    const area = $(step + "-offer");
    const button = element("button", reasons.length ? "danger" : "", reasons.length ? label + "…" : label);
    button.type = "button";
    button.id = "download-" + step;
    const facts = element("p", "", file + ", " + bytes(blob.size));
    const hash = element("p", "hash");
    hash.append("SHA-256: ", sha256 ? element("span", "", sha256)
                                    : "not available (browsers offer it only to pages opened from disk, " +
                                      "over https or from this computer)");
    hash.id = "sha256-" + step;
    area.replaceChildren(button, facts, hash);
    button.addEventListener("click", () => {
      if (!reasons.length) {
        save(entry);
        return;
      }
      let box = area.querySelector(".confirm");
      if (box) {
        box.querySelector("button").focus();
        return;
      }
      box = element("div", "confirm");
      box.setAttribute("role", "group");
      box.setAttribute("aria-label", "Confirm the download");
      reasons.forEach((reason) => box.append(element("p", "", reason)));
      const yes = element("button", "danger", "Download anyway");
      yes.type = "button";
      yes.id = "confirm-" + step;
      const no = element("button", "secondary", "Cancel");
      no.type = "button";
      const buttons = element("div", "buttons");
      buttons.append(yes, no);
      box.append(buttons);
      button.after(box);
      const close = () => {
        box.remove();
        button.focus();
      };
      yes.addEventListener("click", () => {
        save(entry);
        close();
      });
      no.addEventListener("click", close);
      box.addEventListener("keydown", (event) => {
        if (event.key === "Escape") {
          event.preventDefault();
          close();
        }
      });
      yes.focus();
    });
  }

  // ---- Step 1: the image --------------------------------------------------

  function crcText(report) {
    if (!report.crcChecked)
      return "not checked: the block's length is unknown";
    if (report.crcStored === report.crcComputed)
      return hex16(report.crcComputed) + ", as the header says";
    return hex16(report.crcComputed) + ", but the header says " + hex16(report.crcStored);
  }

  // The image layer's warnings, each a sentence; `name: ` before those
  // about a file of their own (the GUI data).
  function warningList(warnings, name) {
    const list = element("ul");
    warnings.forEach((text) => list.append(element("li", "", (name ? name + ": " + text : capital(text)) + ".")));
    return list;
  }

  // What a verdict box says, for a screen reader: the same words as on the
  // screen, in their order.
  function spoken(verdict) {
    return [...verdict.querySelectorAll("h3, p, li")]
      .map((node) => node.textContent.trim())
      .map((text) => /[.:!?]$/.test(text) ? text : text + ".")
      .join(" ");
  }

  // The message beside step 2 while the image in step 1 cannot take GUI
  // data, or null when it can.
  function guiWaits() {
    if (!image)
      return "Choose the firmware image first";
    if (!image.report)
      return "Choose GUI data once the firmware image is read";
    if (!image.inCodec)
      return "Choose the firmware image again";
    if (!image.takesGui)
      return "Step 2 waits for a firmware image that can take GUI data: step 1 refused " + image.name;
    return null;
  }

  function showImage(report, output, sha256) {
    image.report = report;
    image.inCodec = report.errorCode !== "image_too_large";
    image.takesGui = image.inCodec && report.takesGuiData;
    setGuiEnabled(image.takesGui);
    setChosen("gui", guiWaits() || "No GUI data chosen");
    if (!report.ok) {
      const notice = report.errorCode === "blank_slot";
      showError("image", { what: image.name + ": " + report.error, next: imageHints[report.errorCode], notice });
      drawMap();
      return;
    }
    const verdict = $("image-verdict");
    if (report.state === "sound") {
      verdict.className = "verdict good";
      verdict.replaceChildren(
        element("h3", "", "The GUI-data block is sound"),
        element("p", "", "Its CRC-16 matches the image header, and it decodes to " + bytes(report.decodedSize) +
                         " of GUI data, ready to download."));
      if (report.warnings.length)
        verdict.append(warningList(report.warnings));
    } else {
      const damaged = report.state === "damaged";
      verdict.className = "verdict bad";
      verdict.replaceChildren(
        element("h3", "", damaged ? "The GUI-data block is damaged" : "The GUI-data block cannot be checked"),
        element("p", "", "What fwgui found:"),
        warningList(report.warnings));
      if (!damaged)
        verdict.append(element("p", "", "Without its CRC-16 there is no telling whether the GUI data is right: " +
                                        "it may well be wrong. Use another copy of the image if you have one."));
    }
    $("r-image").textContent = image.name + ", " + bytes(report.imageSize);
    $("r-offset").textContent = "at " + hex(report.offset);
    // Where the block really reaches (the map's block) is told beside its
    // length field where the two differ.
    const extent = report.oldBlock[1] - report.oldBlock[0];
    const reach = "decoding reaches " + span(report.oldBlock) + " (" + bytes(extent) + ")";
    $("r-block").textContent = !report.crcChecked ? "unknown: " + reach
                             : extent !== report.oldBlockLength
                               ? bytes(report.oldBlockLength) + " as its length field says; " + reach
                               : bytes(report.oldBlockLength);
    $("r-decoded").textContent = bytes(report.decodedSize);
    $("r-crc").textContent = crcText(report);
    $("r-blank").textContent = bytes(report.blankAfter) + (report.blankAfter ? ", " + span(report.oldBlank) : "");
    $("r-room").textContent = bytes(report.room) +
                              (report.room === report.blockCapacity ? ", the most a block may take," : "") +
                              " without overwriting other data";
    $("image-result").textContent = report.resultLine;
    $("image-report").hidden = false;
    const sound = report.state === "sound";
    offer("gui", "Download GUI data", stem(image.name) + (sound ? "-gui.bin" : "-gui-" + report.state + ".bin"),
          output, sha256,
          sound ? [] : ["This GUI data comes from a " + (report.state === "damaged" ? "damaged" : "unchecked") +
                        " block and may be wrong. Do not flash anything made from it."]);
    drawMap();
    reveal(verdict, "start");
    announce("Step 1: " + image.name + " read. " + spoken(verdict) + " GUI data of " + bytes(report.decodedSize) +
             (sound ? " can be downloaded." : " can be downloaded once you confirm."), false);
  }

  // ---- Step 2: the new GUI data -------------------------------------------

  function showInject(report, output, sha256) {
    gui.report = report;
    if (!report.ok) {
      const name = report.errorFile === "gui" ? gui.name : image.name;
      const offerSmallest = report.smallestHelps && !$("smallest").checked;
      const next = offerSmallest ? smallestNext : guiHints[report.errorCode] || imageNeeded;
      const actions = offerSmallest ? [{
        label: "Make the smallest block",
        id: "use-smallest",
        run: () => {
          $("smallest").checked = true;
          $("smallest").focus();
          $("smallest").dispatchEvent(new Event("change"));
        },
      }] : null;
      showError("gui", { what: name + ": " + report.error, next, actions });
      drawMap();
      return;
    }
    // The image layer's warnings: about the GUI data (already asked about),
    // and about the new image, which the download asks about first.
    const warned = report.guiWarnings.length + report.warnings.length;
    const verdict = $("inject-verdict");
    verdict.className = "verdict " + (warned ? "warn" : "good");
    verdict.replaceChildren(
      element("h3", "", report.overwritten.length ? "The new block overwrites data"
                        : warned ? "The new image is made: read the " + (warned > 1 ? "warnings" : "warning") +
                                   " first"
                        : "The new image is ready"),
      element("p", "", "The new block (" + bytes(report.newBlockLength) + ") decodes back to " + gui.name +
                       ", and its CRC-16 is stored in the header."));
    if (report.guiWarnings.length)
      verdict.append(warningList(report.guiWarnings, gui.name));
    if (report.warnings.length)
      verdict.append(warningList(report.warnings));
    $("n-gui").textContent = gui.name + ", " + bytes(gui.size);
    $("n-block").textContent = bytes(report.newBlockLength) + ", " + span(report.newBlock) +
                               (report.smallest ? " (the smallest block)" : " (the exact block)");
    $("n-old").textContent = report.blankSlot ? "none: the slot was blank"
                           : report.oldBlockLength ? bytes(report.oldBlockLength)
                           : "of unknown length";
    $("n-crc").textContent = hex16(report.crcComputed) + " (was " + hex16(report.crcStored) + ")";
    $("n-blank").textContent = bytes(report.blankAfter) + (report.blankAfter ? ", " + span(report.newBlank) : "");
    $("inject-result").textContent = report.resultLine;
    $("inject-report").hidden = false;
    const reasons = report.warnings.map((text) => capital(text) + ".");
    offer("image", "Download new image", stem(image.name) + "-new" + extension(image.name), output, sha256, reasons);
    drawMap();
    reveal(verdict, "start");
    announce("Step 2: " + spoken(verdict) +
             (reasons.length ? " The new image can be downloaded once you confirm."
                             : " The new image can be downloaded."), false);
  }

  // GUI data that looks like a picture or an archive: the image layer's
  // words, and a choice, before anything is compressed.
  function askAboutGui(warning) {
    const file = gui.file;
    gui.report = { ok: false, errorCode: "asked" };
    showError("gui", {
      what: gui.name + ": " + warning + ".",
      next: "Put it into the image anyway, or cancel and choose another file.",
      question: true,
      actions: [
        { label: "Put it in anyway", id: "gui-anyway", className: "danger", run: () => {
          $("gui-file").focus();
          pickGui(file, true);
        } },
        { label: "Cancel", id: "gui-cancel", className: "secondary", focus: true, escape: true,
          run: () => {
            clearGuiStep();
            drawMap();
            setChosen("gui", "No GUI data chosen");
            $("gui-file").focus();
          } },
      ],
    });
  }

  // ---- Answers from the codec ---------------------------------------------

  function answer(message) {
    const step = image && message.job === image.job && !image.report ? "image"
               : gui && message.job === gui.job && !gui.report ? "gui"
               : null;
    if (!step)
      return;  // for a file no longer picked
    const file = step === "image" ? image : gui;
    if (message.kind === "progress") {
      showBusy(step, { step: message.step, done: message.done, total: message.total, name: file.name });
      return;
    }
    showBusy(step, null);
    // GUI data picked while the image was read was refused for that: the
    // image is in now (or refused, which step 2 then says), so that refusal
    // no longer holds.
    if (step === "image" && !gui)
      showError("gui", null);
    if (message.kind === "done") {
      (step === "image" ? showImage : showInject)(message.report, message.output, message.sha256);
    } else if (message.kind === "ask") {
      askAboutGui(message.warning);
    } else {
      const what = file.name + ": " + {
        unreadable: "could not be read: the browser was not allowed to read it, or it was changed, moved or " +
                    "deleted after it was picked",
        no_memory: "there is not enough memory in this browser tab to read it (" + bytes(file.size) + ")",
        crashed: "the page's codec stopped while working on it (" + message.reason + ")",
      }[message.kind];
      const next = {
        unreadable: "Pick it again.",
        no_memory: imageHints.out_of_memory,
        crashed: "It may have run out of memory. Pick the file again; for very large files use the fwgui command line.",
      }[message.kind];
      file.report = { ok: false, errorCode: message.kind };
      // A codec that stopped took the image with it: it has to be read again.
      if (step === "image" || message.kind === "crashed") {
        image.inCodec = image.takesGui = false;
        setGuiEnabled(false);
        setChosen("gui", guiWaits());
      }
      showError(step, { what, next });
    }
    document.body.dataset.settled = String(message.job);
    setBusy();
  }

  // ---- Picking files ------------------------------------------------------

  function pickImage(file) {
    if (codec.busy.size && codec.inWorker)
      restartCodec();
    clearAll();
    setGuiEnabled(false);
    setChosen("image", file.name + ", " + bytes(file.size));
    $("start-over").hidden = false;
    image = { name: file.name, size: file.size, report: null, inCodec: false, takesGui: false };
    setChosen("gui", guiWaits());
    showBusy("image", { step: "reading", done: 0, total: file.size, name: file.name });
    image.job = send("image", file);
    setBusy();
    announce("Reading " + file.name + "…", false);
  }

  // `anyway`: the user was asked about this file and chose to go on.
  function pickGui(file, anyway) {
    if (!image || !image.takesGui) {
      const what = !image ? "There is no firmware image yet to put " + file.name + " into."
                 : !image.report ? "The firmware image is still being read."
                 : !image.inCodec ? "The image in step 1 could not be read, so there is nothing to put " +
                                    file.name + " into."
                 : "Step 1 refused " + image.name + ", so there is nothing to put " + file.name + " into.";
      const next = image && !image.report ? "Pick the GUI data here again once the image is read."
                 : image && image.inCodec ? "Pick a complete firmware image in step 1 first, then the GUI data here."
                 : "Pick the firmware image in step 1 first, then the GUI data here.";
      showError("gui", { what, next });
      return;
    }
    clearGuiStep();
    drawMap();
    setChosen("gui", file.name + ", " + bytes(file.size));
    gui = { name: file.name, size: file.size, report: null, file, anyway: Boolean(anyway) };
    showBusy("gui", { step: "reading", done: 0, total: file.size, name: file.name });
    gui.job = send("gui", file, anyway);
    setBusy();
    announce("Reading " + file.name + "…", false);
  }

  function startOver() {
    if (codec.busy.size && codec.inWorker)
      restartCodec();
    codec.post({ job: ++lastJob, kind: "forget" });
    document.body.dataset.job = document.body.dataset.settled = String(lastJob);
    clearAll();
    setBusy();
    setGuiEnabled(false);
    setChosen("image", "No image chosen");
    setChosen("gui", "Choose the firmware image first");
    $("start-over").hidden = true;
    $("image-file").focus();
    announce("Started over: choose a firmware image.", false);
  }

  function wire(step, pick) {
    const input = $(step + "-file");
    const drop = $(step + "-drop");
    input.addEventListener("change", () => {
      const file = input.files[0];
      // Emptied at once, so that picking the same file again (edited since)
      // counts; the box shows the name of the file in use. A cancelled
      // picker changes nothing.
      input.value = "";
      if (file)
        pick(file);
    });
    drop.addEventListener("dragover", (event) => {
      event.preventDefault();
      drop.classList.add("over");
    });
    drop.addEventListener("dragleave", () => drop.classList.remove("over"));
    drop.addEventListener("drop", (event) => {
      event.preventDefault();
      drop.classList.remove("over");
      if (event.dataTransfer.files.length)
        pick(event.dataTransfer.files[0]);
    });
  }

  // ---- The map ------------------------------------------------------------

  // Every range drawn comes from the image layer's report (fwgui_web.cpp):
  // the page measures nothing of its own.
  const partNames = {
    header: "Header",
    block: "GUI-data block",
    new: "New GUI-data block",
    tail: "Rest of the old block, left as it was",
    overwritten: "Not blank before, overwritten by the new block",
    blank: "Blank (0xFF or 0x00)",
    other: "Rest of the image (not examined)",
  };

  const part = (kind, [from, to], note) => ({ kind, from, to, note });
  const headerPart = (report) => part("header", [0, Math.min(kHeaderEnd, report.imageSize)]);

  // Blank ranges as parts, those that overlap or touch joined into one.
  function blankParts(ranges) {
    const joined = [];
    ranges.filter(([from, to]) => to > from).sort((a, b) => a[0] - b[0]).forEach(([from, to]) => {
      const last = joined[joined.length - 1];
      if (last && from <= last[1])
        last[1] = Math.max(last[1], to);
      else
        joined.push([from, to]);
    });
    return joined.map((range) => part("blank", range));
  }

  // The bytes the new block covers past the old block's end (grown) lie,
  // by the image layer's measure, either in a stretch it overwrote or in
  // blank space: these are the blank ones.
  function grownBlank(report) {
    const blank = [];
    let at = report.grown[0];
    report.overwritten.forEach(([from, to]) => {
      blank.push([at, from]);
      at = to;
    });
    blank.push([at, report.grown[1]]);
    return blank;
  }

  // The image as picked, from step 1's report (extract's, or its refusal
  // of a blank slot) and, once GUI data went in, the inject's, which also
  // says what the new block overwrites. Null where neither says where the
  // block lies. Inject changes nothing past the new block, so the blank
  // space after a new block at least as long as the old one was there
  // before too.
  function partsBefore(found, injected) {
    const report = injected || found;
    if (!report.ok && report.errorCode !== "blank_slot")
      return null;
    const note = found.ok ? { sound: "", damaged: ", damaged", unverified: ", not checked" }[found.state] : "";
    const parts = [headerPart(report), part("block", report.oldBlock, note)];
    const blank = [report.oldBlank];
    if (injected && report.newBlock[1] >= report.oldBlock[1])
      blank.push(...grownBlank(report), report.newBlank);
    parts.push(...blankParts(blank));
    if (injected)
      report.overwritten.forEach((range) => parts.push(part("overwritten", range)));
    return parts;
  }

  // The new image: the new block, what is left of a longer old block, the
  // blank space, and over the new block the stretches it overwrote.
  function partsAfter(report) {
    const parts = [headerPart(report), part("new", report.newBlock)];
    const blank = [report.newBlank];
    if (report.newBlock[1] < report.oldBlock[1]) {
      parts.push(part("tail", [report.newBlock[1], report.oldBlock[1]]));
      blank.push(report.oldBlank);
    }
    parts.push(...blankParts(blank));
    report.overwritten.forEach((range) => parts.push(part("overwritten", range)));
    return parts;
  }

  // Axis marks at a power-of-two step, four to eight of them.
  function axisMarks(size) {
    let step = 1;
    while (size / step > 4)
      step *= 2;
    const marks = [];
    for (let at = 0; at <= size; at += step)
      marks.push(at);
    return marks;
  }

  function drawTrack(title, parts, size) {
    const track = element("div", "track");
    track.append(element("div", "track-name", title));
    const bar = element("div", "bar");
    bar.setAttribute("aria-hidden", "true");
    parts.filter((part) => part.to > part.from).forEach((part) => {
      const node = element("div", "part " + part.kind);
      node.style.left = (part.from / size) * 100 + "%";
      node.style.width = ((part.to - part.from) / size) * 100 + "%";
      node.title = partNames[part.kind] + ": " + range(part.from, part.to) + ", " + bytes(part.to - part.from);
      node.dataset.from = part.from;
      node.dataset.to = part.to;
      bar.append(node);
    });
    const axis = element("div", "axis");
    axis.setAttribute("aria-hidden", "true");
    const marks = axisMarks(size);
    marks.forEach((at, i) => {
      const mark = element("span", i === 0 ? "first" : at === size ? "last" : i % 2 ? "odd" : "", hex(at));
      mark.style.left = (at / size) * 100 + "%";
      axis.append(mark);
    });
    track.append(bar, axis);
    return track;
  }

  // Where the parts of one kind lie: the first three ranges, and how many
  // more with the bytes of all.
  function where(drawn) {
    const named = drawn.slice(0, 3).map((p) => range(p.from, p.to) + " (" + bytes(p.to - p.from) + ")");
    if (drawn.length <= 3)
      return named.join(", ");
    const all = drawn.reduce((sum, p) => sum + p.to - p.from, 0);
    return named.join(", ") + " and " + count(drawn.length - 3) + " more stretches (" + bytes(all) + " in all)";
  }

  // The legend names every colour drawn, with where it lies: it is also the
  // map's text for those who cannot see it.
  function drawLegend(tracks) {
    const legend = $("legend");
    legend.replaceChildren();
    tracks.forEach(({ title, parts }) => {
      const item = element("li");
      item.append(element("span"), element("strong", "", title + ":"));
      legend.append(item);
      const kinds = [...new Set(parts.filter((p) => p.to > p.from).map((p) => p.kind)), "other"];
      kinds.forEach((kind) => {
        const drawn = parts.filter((p) => p.kind === kind && p.to > p.from);
        const entry = element("li");
        entry.dataset.kind = kind;
        entry.append(element("span", "swatch " + kind),
                     element("span", "", partNames[kind] + (drawn.length ? (drawn[0].note || "") + ": " +
                                                                           where(drawn) : "")));
        legend.append(entry);
      });
    });
  }

  function drawMap() {
    const injected = gui && gui.report && gui.report.ok ? gui.report : null;
    const before = image && image.report && image.report.imageSize ? partsBefore(image.report, injected) : null;
    if (!before) {
      $("map-section").hidden = true;
      return;
    }
    const size = image.report.imageSize;
    const tracks = [{ title: "The image as picked", parts: before }];
    if (injected)
      tracks.push({ title: "The new image", parts: partsAfter(injected) });
    $("map").replaceChildren(...tracks.map(({ title, parts }) => drawTrack(title, parts, size)));
    drawLegend(tracks);
    $("map-section").hidden = false;
  }

  // ---- Start --------------------------------------------------------------

  codec = startCodec(() => {
    if (document.body.dataset.ready)
      return;
    wire("image", pickImage);
    wire("gui", pickGui);
    // The choice of block applies to the GUI data in the box: it is made
    // again, so that the report and the download are for the choice shown.
    $("smallest").addEventListener("change", () => {
      if (gui && gui.file && image && image.takesGui)
        pickGui(gui.file, gui.anyway);
    });
    $("start-over").addEventListener("click", startOver);
    $("image-file").disabled = false;
    $("loading").hidden = true;
    document.body.dataset.ready = "yes";
  });
})();
