// Each click on the page starts the next download: a link with a download name to a blob:
// address the page made from its own bytes, or a plain link to a server address.
// Settings: steps, each {kind: "blob", name, text} or {kind: "link", href}.

const settings = __SETTINGS__;

const steps = settings.steps;
let index = 0;
const target = document.createElement("button");
target.style.cssText = "position:fixed;inset:0;width:100vw;height:100vh;margin:0;border:0;" +
    "background:#def;font:20px sans-serif;";
target.textContent = "download";
target.addEventListener("click", () => {
  const step = steps[index];
  const link = document.createElement("a");
  if (step.kind === "blob") {
    link.href = URL.createObjectURL(new Blob([step.text], {type: "application/octet-stream"}));
    link.download = step.name;
  } else {
    link.href = step.href;
  }
  document.body.appendChild(link);
  link.click();
  krtTest.report({context: "download", step: index, location: location.href});
  index += 1;
});
document.body.appendChild(target);
krtTest.report({context: "download", ready: location.href});
