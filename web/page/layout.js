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

// Called by the redraw, so that only the render path touches the chart.
function resizeChartIfNeeded() {
  if (!sizeChanged) return;
  sizeChanged = false;
  keepInWindow(captureFilterError);
  myChart.resize();
  // A large drawing lays its circle out on axes of the chart's size.
  drawn = { ...drawn, large: null };
}

// A media query that holds only at the current ratio: when it stops
// holding, the ratio changed, and a new query is set for the new one.
function watchPixelRatio() {
  const query = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
  query.addEventListener(
    "change",
    () => {
      markSizeChanged();
      watchPixelRatio();
    },
    { once: true },
  );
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
  watchPixelRatio();
  followTopBarHeight();
}
