// MAC vendors, as the server reads them from the IEEE registries: asked for
// when the copy holds a MAC the page has no answer for, never for one it
// already asked about.
const VENDOR_POLL_MS = 5000;

function macsToAsk() {
  for (const node of nodeMap.values()) {
    if (node.mac && !vendorByMac.has(node.mac) && !macsWithoutVendor.has(node.mac)) return true;
  }
  return false;
}

async function refreshVendors() {
  if (vendorsAsking || !macsToAsk()) return;
  vendorsAsking = true;
  const asked = new Set(Array.from(nodeMap.values(), (node) => node.mac).filter(Boolean));
  try {
    const response = await fetch(`${API_BASE_URL}/vendors`, { cache: "no-store" });
    if (!response.ok) return;
    const { vendors } = await response.json();
    for (const [mac, vendor] of Object.entries(vendors || {})) vendorByMac.set(mac, String(vendor));
    for (const mac of asked) if (!vendorByMac.has(mac)) macsWithoutVendor.add(mac);
    isDirty = true;
  } catch (error) {
    // An older server or a pause in the connection: asked again next time.
  } finally {
    vendorsAsking = false;
  }
}

// "aa:bb:cc:dd:ee:ff (Vendor)" or the MAC alone.
function macWithVendor(mac) {
  if (!mac) return "N/A";
  const vendor = vendorByMac.get(mac);
  return vendor ? `${mac} (${vendor})` : mac;
}
