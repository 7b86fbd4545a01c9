// Put before a bundle for Qt's JavaScript engine.
// globalThis is missing from older engines.
var globalThis = typeof globalThis !== 'undefined' ? globalThis : this;
// RegExp.prototype.source puts a backslash before every '/', even one already escaped, so a
// pattern built from another's source matches a backslash where the original matched '/'.
// Removing the backslash in front of each '/' gives back a source that builds the same pattern.
(function () {
    var source = Object.getOwnPropertyDescriptor(RegExp.prototype, 'source');
    if (source && source.get && new RegExp('\\/').source !== '\\/') {
        Object.defineProperty(RegExp.prototype, 'source', {
            get: function () {
                return source.get.call(this).replace(/\\\//g, '/');
            },
            configurable: true,
        });
    }
})();
