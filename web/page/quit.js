// The Quit control: ends Hostloom itself, as SIGTERM would, for every page of
// it at once, so it asks first.
async function quitHostloom() {
  if (!window.confirm("Quit Hostloom? Capture stops and every page of it loses its server.")) return;
  try {
    const response = await fetch(`${API_BASE_URL}/quit`, { method: "POST" });
    if (!response.ok) throw new Error(`status ${response.status}`);
    showInterfaceMessage("Hostloom has quit. You may close this page.");
  } catch (error) {
    showInterfaceMessage(`Quit failed: ${error.message}`);
  }
}
