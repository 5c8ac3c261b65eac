import { openArchive } from "./kova.js";
window.kovaOpen = openArchive;
