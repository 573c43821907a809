// The page's layout follows the window: the top bar wraps onto more rows
// when it is narrow, the graph and the panel start below it, and the chart
// takes the graph area's size at the next redraw after a resize or a change
// of the screen's pixel ratio. The connections panel opens from its button
// or the caption and closes from its own button or with Esc.

function followTopBarHeight() {
  const height = `${topBar.offsetHeight}px`;
  if (document.documentElement.style.getPropertyValue("--top-bar-height") === height) return;
  document.documentElement.style.setProperty("--top-bar-height", height);
  markSizeChanged();
}

function markSizeChanged() {
  sizeChanged = true;
  isDirty = true;
}

// A message hung under a control of the top bar is moved left as far as it
// must to end inside the window, so a long one never widens the page.
function keepInWindow(element) {
  element.style.left = "";
  const box = element.getBoundingClientRect();
  const overflow = box.right - (window.innerWidth - 10);
  if (overflow > 0) element.style.left = `${-Math.min(overflow, Math.max(0, box.left - 10))}px`;
}

// The chart library fixes a canvas's pixel ratio when it makes the canvas
// and resizes it only when its size in CSS pixels changed. The pinned 5.4.3
// keeps the ratio on its painter and on each layer: a new one is set there,
// and the size forgotten, so the resize makes every canvas anew at it.
function adoptPixelRatio() {
  const painter = myChart.getZr().painter;
  const ratio = window.devicePixelRatio;
  if (!painter || !painter._layers || painter.dpr === ratio) return;
  painter.dpr = ratio;
  for (const layer of Object.values(painter._layers)) layer.dpr = ratio;
  painter._width = 0;
}

// Called by the redraw, so that only the render path touches the chart.
function resizeChartIfNeeded() {
  if (!sizeChanged) return;
  sizeChanged = false;
  keepInWindow(captureFilterError);
  adoptPixelRatio();
  myChart.resize();
  // A large drawing lays its circle out on axes of the chart's size: new
  // axes keep it round, and its series, in circle units, stay as they are.
  if (drawn.large) {
    clearHover();
    myChart.setOption(largeAxes());
  }
}

// Looked at once a frame by the render loop: a window moved to another
// screen, or a zoom, changes the ratio without a resize event, and
// browsers tell media query changes unreliably.
function notePixelRatio() {
  if (window.devicePixelRatio === drawnPixelRatio) return;
  drawnPixelRatio = window.devicePixelRatio;
  markSizeChanged();
}

// A button of the page's own making, for its views' controls.
function pageButton(id, text) {
  const button = document.createElement("button");
  button.type = "button";
  button.id = id;
  button.textContent = text;
  return button;
}

function setMenuOpen(open) {
  if (open === menuOpen) return;
  slideMenu.classList.toggle("open", open);
  menuOpen = open;
  connectionsButton.setAttribute("aria-expanded", String(open));
  if (open) isDirty = true;
}

function closeMenuFromKeyboard() {
  const inside = slideMenu.contains(document.activeElement);
  setMenuOpen(false);
  if (inside) connectionsButton.focus();
}

function watchLayout() {
  new window.ResizeObserver(followTopBarHeight).observe(topBar);
  window.addEventListener("resize", markSizeChanged);
  followTopBarHeight();
}
