// The interface selector: the devices the server can capture on, the one it
// captures on, and why a switch it was asked for did not happen.

function replaceOptions(entries) {
  interfaceSelector.replaceChildren();
  for (const [value, text] of entries) {
    const opt = document.createElement("option");
    opt.value = value;
    opt.textContent = text;
    interfaceSelector.appendChild(opt);
  }
}

async function fetchInterfaces() {
  try {
    const response = await fetch(`${API_BASE_URL}/interfaces`);
    if (!response.ok) throw new Error(`HTTP error! status: ${response.status}`);
    const interfaces = await response.json();
    if (Array.isArray(interfaces) && interfaces.length > 0) {
      replaceOptions(interfaces.map((name) => [name, name]));
      // Another page, or this one before a reload, may have chosen the
      // interface: it is shown, and capture is moved only when none runs.
      const captured = await fetchCapturedInterface();
      if (captured === null) {
        await setInterface(interfaces[0]);
      } else {
        capturedInterface = captured;
        selectCapturedInterface();
      }
    } else {
      replaceOptions([["", "No interfaces found"]]);
    }
  } catch (error) {
    console.error("Failed to fetch interfaces:", error);
    replaceOptions([["", "Error loading"]]);
  }
}

// The interface captured now, or null while none is. A server that cannot
// say (an older one) counts as capturing none, as a page always assumed.
async function fetchCapturedInterface() {
  try {
    const response = await fetch(`${API_BASE_URL}/captured-interface`, { cache: "no-store" });
    if (!response.ok) return null;
    const { interface: captured } = await response.json();
    return typeof captured === "string" ? captured : null;
  } catch (error) {
    return null;
  }
}

// What the server answered decides what the selector shows: a switch it
// refused or could not finish leaves the selector on the interface that is
// still captured, and says why.
async function setInterface(interfaceName) {
  console.log(`Setting interface to: ${interfaceName}`);
  let response;
  try {
    response = await fetch(`${API_BASE_URL}/set-interface`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ interface: interfaceName }),
    });
  } catch (error) {
    console.error("Failed to set interface:", error);
    return;
  }
  if (response.ok && response.status !== 202) {
    capturedInterface = interfaceName;
    interfaceSelector.value = interfaceName;
    hideInterfaceMessage();
    return;
  }
  const text = (await response.text().catch(() => "")).trim();
  // A device that failed to open leaves the capture waiting on none; an
  // unknown name and a switch still under way leave the last one running.
  if (response.status >= 500) capturedInterface = null;
  showInterfaceMessage(text || `Switching to ${interfaceName} failed: ${response.status}`);
  selectCapturedInterface();
}

function selectCapturedInterface() {
  const listed = Array.from(interfaceSelector.options).some((o) => o.value === capturedInterface);
  if (capturedInterface !== null && listed) interfaceSelector.value = capturedInterface;
  else interfaceSelector.selectedIndex = -1;
}

function showInterfaceMessage(text) {
  interfaceMessageText.textContent = text;
  interfaceMessage.hidden = false;
}

function hideInterfaceMessage() {
  interfaceMessage.hidden = true;
}

// Devices come and go while the page is open (a VPN, a USB adapter, a
// container's veth): the list is asked for again whenever the selector is
// opened. One question at a time (interfacesRefresh).

function refreshInterfaces() {
  if (interfacesRefresh) return interfacesRefresh;
  interfacesRefresh = (async () => {
    try {
      const response = await fetch(`${API_BASE_URL}/interfaces`);
      if (!response.ok) return;
      const names = await response.json();
      if (!Array.isArray(names) || names.length === 0) return;
      const listed = Array.from(interfaceSelector.options, (o) => o.value);
      if (listed.length === names.length && listed.every((value, i) => value === names[i])) return;
      const shown = interfaceSelector.selectedIndex >= 0 ? interfaceSelector.value : null;
      replaceOptions(names.map((name) => [name, name]));
      if (shown !== null && names.includes(shown)) interfaceSelector.value = shown;
      else selectCapturedInterface();
    } catch (error) {
      // The list on screen stays; the next opening asks again.
    } finally {
      interfacesRefresh = null;
    }
  })();
  return interfacesRefresh;
}
