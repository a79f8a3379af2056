// A server page that is one big target for clicks. Each click runs the next step: "open"
// calls window.open with the step's address, "link" is a real click on a link with
// target=_blank. The page reports every step and stays where it is.
// Settings: steps, each {kind: "open" or "link", url}.

const settings = __SETTINGS__;

const steps = settings.steps;
let index = 0;
function advance(extra) {
  krtTest.report(Object.assign({context: "new-window", step: index, location: location.href},
                               steps[index], extra));
  index += 1;
  render();
}
function render() {
  document.body.replaceChildren();
  if (index >= steps.length) {
    document.body.textContent = "done";
    return;
  }
  const step = steps[index];
  const target = document.createElement(step.kind === "link" ? "a" : "button");
  target.id = "target";
  target.textContent = step.kind + " " + step.url;
  target.style.cssText = "position:fixed;inset:0;display:block;width:100vw;height:100vh;" +
      "margin:0;border:0;background:#def;font:20px sans-serif;";
  if (step.kind === "link") {
    target.href = step.url;
    target.target = "_blank";
    // The default action (following the link) runs after the listeners; report afterwards.
    target.addEventListener("click", () => setTimeout(() => advance({}), 0));
  } else {
    target.addEventListener("click", () => {
      const opened = window.open(step.url);
      advance({returned: opened === null ? "null" : typeof opened});
    });
  }
  document.body.appendChild(target);
}
window.addEventListener("load", () => {
  render();
  requestAnimationFrame(() => krtTest.report({context: "new-window", ready: location.href,
                                               width: innerWidth, height: innerHeight}));
});
