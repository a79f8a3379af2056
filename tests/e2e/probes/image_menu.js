// A page with one image, ready for its context menu once the image is in place; the page
// turns the image into a blob: address of its own first if its settings say so.
// Settings: asBlob, whether the page makes the image a blob.

const settings = __SETTINGS__;

const image = document.querySelector("img");
const prepared = settings.asBlob
    ? fetch(image.src).then(answer => answer.blob()).then(blob => {
        image.src = URL.createObjectURL(blob);
        return image.decode();
      })
    : null;
Promise.resolve(prepared).finally(() =>
    krtTest.report({context: "menu-page", image: image.src}));
