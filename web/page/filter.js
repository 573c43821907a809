// The capture filter box. The server keeps the filter. The box is filled with
// the one in force when it is first focused, so a page that never uses it
// asks nothing more.

async function showCaptureFilter() {
  try {
    const response = await fetch(`${API_BASE_URL}/filter`);
    if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`);
    const { filter } = await response.json();
    // Typing may have begun while the answer was on its way.
    if (captureFilter.value === "") captureFilter.value = filter;
  } catch (error) {
    console.error("Failed to read the capture filter:", error);
  }
}

// A refused filter leaves the one in force; the box keeps the text typed,
// so it can be mended.
async function applyCaptureFilter(text) {
  try {
    const response = await fetch(`${API_BASE_URL}/set-filter`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ filter: text }),
    });
    if (response.ok) {
      captureFilterError.textContent = "";
      showFilterInForce(text);
      return;
    }
    captureFilterError.textContent = (await response.text()).trim();
  } catch (error) {
    captureFilterError.textContent = `Failed to set the capture filter: ${error.message}`;
  }
  keepInWindow(captureFilterError);
}

function showCaptureFilterOnce() {
  if (captureFilter.value === "") showCaptureFilter();
}
