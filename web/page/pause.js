// Pause: the drawing holds still, so a tooltip under a still pointer and the
// panel stay as they are, while capture, the server and the page's copy go
// on. The top bar tells how many changes wait; resuming draws them at once.
// The moment of the pause is what the changes list compares against.

function setPaused(on) {
  if (on === paused) return;
  paused = on;
  if (on) {
    waitingChanges = 0;
    const counts = currentCounts();
    compareSince(counts.at, counts);
  } else {
    isDirty = true;
  }
  showPauseState();
}

function togglePause() {
  setPaused(!paused);
}

// Called by every message the copy takes.
function countWaitingChanges(count) {
  if (!paused || count === 0) return;
  waitingChanges += count;
  showPauseState();
}

function deltaSize(data) {
  const length = (list) => (Array.isArray(list) ? list.length : 0);
  return length(data.addNodes) + length(data.updateEdges) + length(data.removeNodeIDs) + length(data.removeEdgeKeys);
}

function showPauseState() {
  pauseButton.textContent = paused ? "Resume" : "Pause";
  pauseButton.setAttribute("aria-pressed", String(paused));
  pauseState.hidden = !paused;
  const changes = waitingChanges === 1 ? "1 change waits" : `${numberFormat.format(waitingChanges)} changes wait`;
  pauseState.textContent = paused ? `paused · ${changes}` : "";
}

// Space toggles the pause, except where it types or presses something.
function spaceIsTheControls(target) {
  if (!target || typeof target.closest !== "function") return false;
  if (target.isContentEditable) return true;
  return Boolean(target.closest("input, textarea, select, button, [contenteditable]"));
}

function pauseFromKeyboard(event) {
  if (event.code !== "Space" || event.repeat || event.ctrlKey || event.altKey || event.metaKey) return;
  if (spaceIsTheControls(event.target)) return;
  event.preventDefault();
  togglePause();
}
