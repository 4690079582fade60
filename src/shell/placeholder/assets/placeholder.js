// Stand-in page of a build without the web application: shows the installer's phase.
const status = document.getElementById("status");
const channel = window.__BRELLWYN_CHANNEL__;
async function poll() {
  if (!channel) return;
  try {
    const state = await channel.invoke("get_bootstrap_state", {});
    status.textContent = `Kernel setup: ${state.phase}`;
  } catch (error) {
    status.textContent = String(error);
  }
  setTimeout(poll, 1000);
}
poll();
