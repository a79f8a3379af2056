// Hands the outcome back to the program through the return address it added.
const back = new URLSearchParams(location.search).get('return');
document.getElementById('done').addEventListener('click', () => {
  if (back) {
    location.assign(`${back}?to=auth&token=demo-reader-token`);
  }
});
