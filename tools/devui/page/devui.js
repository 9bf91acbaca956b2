// The development page's script: talks to the client only through the objects of its web channel, and to the
// development platform (its catalogue, login and newer builds) over HTTP on the platform's origin. The element ids
// tests use are listed at the top of index.html.
'use strict';

(function devuiPage() {
  // What the page holds, open to tests (runJavaScript) as window.devui.
  const devui = window.devui = {
    ready: false,
    loggedIn: false,
    session: null,      // {email, token, userUuid, gameAccounts}
    catalogue: [],      // the platform's games
    info: {},           // game information by id, the union of every message for the game
    running: {},        // id -> number of running instances
    messages: [],       // what the client asked the page to show
    failures: {},       // id -> the game's last failure {message, messageValues}, until the player's next command
    events: [],         // every signal the page received, newest last
    services: null,
  };

  // The key names of the client's message codes (messageService), of the reasons of failed starts
  // (gameLaunchService) and of log-out checks (__app.logout and quitHandlerService).
  const messageKeys = ['None', 'Unknown', 'PatchEntryFailed', 'ManifestFetchingFailed', 'InvalidBuildId',
    'InvalidBranch', 'GameIsRunning', 'GameIsInstalling', 'GameNotFound', 'FolderIsProtected', 'NotEnoughSpace',
    'FolderIsForbidden', 'FolderNotEmpty', 'GameInstalledAlready', 'GameUninstalling', 'CouldNotDeleteGameFiles'];
  const messageTypes = ['Info', 'Warning', 'Error'];
  const startResults = ['GameCanBeStarted', 'GameAlreadyRunning', 'GameCannotBeStarted', 'GameNotUpToDate',
    'GameNotSigned', 'GameNotFound'];
  const logoutResults = ['Success', 'Installing', 'Uninstalling', 'GameRunning', 'Ignoring'];

  // The page's own texts for the keys above and for the failure reasons of game information.
  const texts = {
    None: '', Unknown: 'Something went wrong.',
    PatchEntryFailed: 'A file of the game could not be written or checked.',
    ManifestFetchingFailed: 'The list of the game\'s files could not be fetched.',
    InvalidBuildId: 'The platform named no valid build.', InvalidBranch: 'The branch is not known.',
    GameIsRunning: 'The game is running.', GameIsInstalling: 'The game is being installed.',
    GameNotFound: 'The game was not found.', FolderIsProtected: 'The folder is protected.',
    NotEnoughSpace: 'There is not enough space in the folder.', FolderIsForbidden: 'That folder cannot be used.',
    FolderNotEmpty: 'The folder is not empty.', GameInstalledAlready: 'The game is installed already.',
    FolderTreeIsForbidden: 'Games cannot be installed below that folder.',
    FolderDoesNotExist: 'The folder does not exist.',
    InvalidGameConfiguration: 'The platform sent a game configuration the client cannot use.',
    GameUninstalling: 'The game is being uninstalled.', CouldNotDeleteGameFiles: 'The game\'s files could not be deleted.',
    GameCannotBeStarted: 'The game cannot be started.', GameNotUpToDate: 'The game is updated before it starts.',
    GameNotSigned: 'The game\'s program is not signed.', GameAlreadyRunning: 'The game is running already.',
    Installing: 'A game is being installed.', Uninstalling: 'A game is being uninstalled.',
    GameRunning: 'A game is running.', Ignoring: 'The client shows an important message.',
    PrerequisiteRefused: 'An administrator did not allow the installer of a prerequisite to run.',
    PrerequisiteNotStarted: 'The installer of a prerequisite could not be started.',
    PrerequisiteFailed: 'The installer of a prerequisite did not finish successfully.',
    ServerUnreachable: 'The server with the game\'s files could not be reached. Check the connection and try again.',
  };
  const textOf = (key) => (key in texts ? texts[key] : String(key));
  // A game's message with what the client told about it: which folder, say.
  function describe(key, values) {
    if (key === 'FolderNotEmpty' && values && values.directory)
      return 'The folder ' + values.directory + ' is not empty. Choose another folder, or move the files in it '
        + 'elsewhere and install again.';
    return textOf(key);
  }

  // A start that finds a newer build is refused with this reason while the client updates the game, which it
  // does at once: a moment of the update, not a failure. The refusal comes as a start failure and as game
  // information with the status "Error"; the page shows neither as an error, the game keeps the state of its
  // update, and the player starts it again once it is up to date.
  const updateBeforeStart = 'GameNotUpToDate';
  const waitsForUpdate = (message) => message.status === 'Error' && message.message === updateBeforeStart;

  // The game-information actions that allow each of the page's commands.
  const commandActions = {
    'install': 'INSTALL', 'add-installed': 'ADD_INSTALLED_GAME', 'pause': 'PAUSE', 'resume': 'RESUME',
    'abort': 'ABORT', 'force-start': 'FORCE_START', 'update': 'UPDATE', 'quick-repair': 'QUICK_REPAIR',
    'full-repair': 'FULL_REPAIR', 'switch-branch': 'SWITCH_BRANCH', 'play': 'PLAY', 'uninstall': 'UNINSTALL',
  };

  const $ = (id) => document.getElementById(id);

  function logEvent(text) {
    devui.events.push(text);
    const item = document.createElement('li');
    item.textContent = new Date().toISOString().substr(11, 8) + ' ' + text;
    const log = $('event-log');
    log.insertBefore(item, log.firstChild);
    while (log.children.length > 200)
      log.removeChild(log.lastChild);
  }

  function showDialog(title, text) {
    $('dialog-title').textContent = title;
    $('dialog-text').textContent = text;
    $('dialog').classList.add('open');
    logEvent('dialog: ' + title + ': ' + text);
    report('dialog ' + title + ': ' + text);
  }

  function showView(name) {
    for (const view of document.querySelectorAll('.view'))
      view.classList.toggle('active', view.id === 'view-' + name);
  }

  // A signal of a channel object, heard and logged; a missing object or signal is logged once instead.
  function listen(object, name, signal, handler) {
    if (!object || !object[signal]) {
      logEvent('no ' + name + '.' + signal);
      return;
    }
    object[signal].connect(function () {
      const args = Array.prototype.slice.call(arguments);
      logEvent(name + '.' + signal + ' ' + JSON.stringify(args));
      if (handler)
        handler.apply(null, args);
    });
  }

  // Calls a method of a channel object; a missing object or method is logged instead, so that a client without one
  // of them still gets the rest of the page.
  function invoke(name, method) {
    const object = devui.services && devui.services[name];
    if (!object || typeof object[method] !== 'function') {
      logEvent('no ' + name + '.' + method);
      return;
    }
    object[method].apply(object, Array.prototype.slice.call(arguments, 2));
  }

  // ---- the development platform ----

  function platformOrigin() {
    const environment = devui.services.switchFileService
      ? devui.services.switchFileService.environmentSwitchFile || {} : {};
    try {
      return new URL(String(environment.clientServicesBaseUrl)).origin;
    } catch (error) {
      return 'http://127.0.0.1:8443';
    }
  }

  async function platform(path, options) {
    const response = await fetch(platformOrigin() + path, options);
    const body = await response.json().catch(() => ({}));
    if (!response.ok)
      throw new Error(body.message || ('HTTP ' + response.status));
    return body;
  }

  // ---- games ----

  function gameDto(game, extra) {
    const session = devui.session || {};
    const dto = {
      id: game.gameId,
      gameId: game.gameId,
      locale: devui.clientLocale || 'en-GB',
      userSession: { email: session.email, token: session.token, userUuid: session.userUuid },
      gameAccount: (session.gameAccounts || {})[game.gameId] || {},
      launchOption: 'default',
      startRegion: '',
      createShortcut: true,
    };
    return Object.assign(dto, extra || {});
  }

  function installFolder() {
    return $('settings-install-folder').value.trim();
  }

  function runCommand(game, command) {
    const dto = gameDto(game);
    logEvent('command ' + command + ' ' + game.internalName);
    // A failure stays on the game's card, whatever state the game went back to, until the player does something
    // with it.
    delete devui.failures[game.gameId];
    switch (command) {
    case 'install':
    case 'add-installed': {
      const folder = installFolder();
      if (!folder) {
        showDialog('Install folder', 'Choose an install folder in the settings first.');
        showView('settings');
        return;
      }
      // The game shows itself in the client's language.
      invoke('gameService', 'setDisplayLocale', dto, dto.locale);
      if (command === 'install')
        invoke('patchingService', 'installGame', dto, folder);
      else
        invoke('patchingService', 'addInstalledGame', dto, folder);
      return;
    }
    case 'pause': invoke('patchingService', 'pause', dto); return;
    case 'resume': invoke('patchingService', 'resume', dto); return;
    case 'abort': invoke('patchingService', 'abort', dto); return;
    case 'force-start': invoke('patchingService', 'forceStart', dto); return;
    case 'update': invoke('patchingService', 'startUpdate', dto); return;
    case 'quick-repair': invoke('patchingService', 'startQuickRepair', dto); return;
    case 'full-repair': invoke('patchingService', 'startFullRepair', dto); return;
    case 'switch-branch':
      invoke('patchingService', 'switchToBranch', gameDto(game, { branch: $('branch-' + game.internalName).value }));
      return;
    case 'uninstall': invoke('patchingService', 'uninstallGame', dto); return;
    case 'play': invoke('gameLaunchService', 'startGame', dto); return;
    case 'publish':
      platform('/dev/publish/' + encodeURIComponent(game.internalName), { method: 'POST' })
        .then((answer) => {
          logEvent('published ' + answer.game + ' build ' + answer.build);
          return loadCatalogue();
        })
        .catch((error) => showDialog('No newer build', error.message));
      return;
    }
  }

  function renderGame(game) {
    const name = game.internalName;
    let card = $('game-' + name);
    if (!card) {
      card = $('game-template').content.firstElementChild.cloneNode(true);
      card.id = 'game-' + name;
      card.dataset.gameId = game.gameId;
      card.querySelector('.game-name').textContent = game.displayName;
      card.querySelector('.state').id = 'state-' + name;
      card.querySelector('progress').id = 'progress-' + name;
      card.querySelector('.progress-text').id = 'progress-text-' + name;
      card.querySelector('.message').id = 'message-' + name;
      card.querySelector('.branch').id = 'branch-' + name;
      const favourite = card.querySelector('.favourite');
      favourite.id = 'favourite-' + name;
      favourite.addEventListener('click', () => {
        const isFavourite = !favourite.classList.contains('on');
        invoke('gameService', 'setGameAsFavourite', game.gameId, isFavourite);
        favourite.classList.toggle('on', isFavourite);
      });
      for (const button of card.querySelectorAll('button[data-command]')) {
        button.id = button.dataset.command + '-' + name;
        button.addEventListener('click', () => runCommand(game, button.dataset.command));
      }
      $('catalogue').appendChild(card);
    }
    const branches = card.querySelector('.branch');
    if (branches.options.length !== game.branches.length) {
      branches.textContent = '';
      for (const branch of game.branches)
        branches.add(new Option(branch, branch));
    }

    const info = devui.info[game.gameId];
    const running = devui.running[game.gameId] > 0;
    const actions = info ? (info.actions || []) : ['INSTALL', 'ADD_INSTALLED_GAME'];
    let state = 'Not installed';
    if (running)
      state = 'Playing';
    else if (info && info.status && info.status !== 'None')
      state = (info.operation && info.operation !== 'None' ? info.operation + ' ' : '') + info.status;
    if (info && info.branch)
      state += ' · branch ' + info.branch;
    state += ' · build ' + game.latestBuild + ' on the platform';
    card.querySelector('.state').textContent = state;

    const progress = (info && info.progress) || { current: 0, total: 0, speed: 0 };
    const bar = card.querySelector('progress');
    bar.max = Math.max(1, Number(progress.total));
    bar.value = Number(progress.current);
    card.querySelector('.progress-text').textContent = Number(progress.total) > 0
      ? formatBytes(progress.current) + ' of ' + formatBytes(progress.total) + ' · ' + formatBytes(progress.speed) + '/s'
      : '';
    const failure = devui.failures[game.gameId];
    const shown = info && info.message && info.message !== 'None' ? info
      : failure || { message: '', messageValues: {} };
    // A game whose repair failed, found so at the client's start, comes without a reason of its own.
    const needsRepair = info && info.operation === 'Repair' && info.status === 'Error';
    card.querySelector('.message').textContent = shown.message
      ? describe(shown.message, shown.messageValues) + ' (' + shown.message + ')'
      : needsRepair ? 'The game\'s files need a repair.' : '';
    card.querySelector('.favourite').classList.toggle('on',
      (info && (info.hints || []).indexOf('FAVORITE') >= 0) || devui.favourites.indexOf(game.gameId) >= 0);
    if (info && info.branch && branches.value === '')
      branches.value = info.branch;

    for (const button of card.querySelectorAll('button[data-command]')) {
      const action = commandActions[button.dataset.command];
      if (action)
        button.disabled = actions.indexOf(action) < 0;
    }
    $('publish-' + name).disabled = game.latestBuild >= game.newestBuild;
  }

  function formatBytes(value) {
    let number = Number(value);
    const units = ['B', 'KiB', 'MiB', 'GiB'];
    let unit = 0;
    while (number >= 1024 && unit < units.length - 1) {
      number /= 1024;
      ++unit;
    }
    return (unit ? number.toFixed(1) : number) + ' ' + units[unit];
  }

  function renderCatalogue() {
    for (const game of devui.catalogue)
      renderGame(game);
  }

  async function loadCatalogue() {
    const answer = await platform('/dev/catalogue');
    devui.catalogue = answer.games || [];
    // The client learns which branches each game has from the page.
    for (const game of devui.catalogue) {
      if (devui.info[game.gameId])
        invoke('gameService', 'setKnownBranches', gameDto(game), game.branches);
    }
    renderCatalogue();
  }

  function takeGameInformation(update) {
    for (const message of update || []) {
      const id = message.gameId || message.id;
      const known = devui.info[id];
      const first = !known;
      const before = known ? stateOf(known) : '';
      const taken = Object.assign({}, message);
      if (waitsForUpdate(message))
        delete taken.status;
      devui.info[id] = Object.assign(known || {}, taken);
      if (taken.status === 'Error' && taken.message && taken.message !== 'None')
        devui.failures[id] = { message: taken.message, messageValues: devui.info[id].messageValues || {} };
      const now = stateOf(devui.info[id]);
      if (now !== before) {
        scenario.changes[id] = (scenario.changes[id] || 0) + 1;
        reportState(id, now);
      }
      const game = devui.catalogue.find((each) => each.gameId === id);
      if (first && game)
        invoke('gameService', 'setKnownBranches', gameDto(game), game.branches);
    }
    renderCatalogue();
  }

  // ---- the session ----

  async function logIn(event) {
    event.preventDefault();
    $('login-error').textContent = '';
    try {
      devui.session = await platform('/dev/login', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ email: $('login-email').value, password: $('login-password').value }),
      });
    } catch (error) {
      $('login-error').textContent = 'Login failed: ' + error.message;
      return;
    }
    await loadCatalogue().catch((error) => showDialog('Catalogue', error.message));
    devui.loggedIn = true;
    $('user-email').textContent = devui.session.email;
    for (const id of ['nav-library', 'nav-settings', 'nav-logout'])
      $(id).disabled = false;
    showView('library');
    // The client sends every game's information and the page to open once it knows of the login.
    invoke('__app', 'loggedIn');
    invoke('monitoringService', 'transmitTrackingEvent', 'devui_login', { page: 'login' });
    invoke('monitoringService', 'transmitMonitoringEvent', 'devui_logged_in', { page: 'library' });
    // The full state of every installed game, also when the client sent it before the page listened.
    invoke('gameService', 'sendInitialGameInformation');
  }

  function logOut() {
    devui.services.__app.logout(function (result) {
      const key = logoutResults[result] || String(result);
      logEvent('logout ' + key);
      if (key !== 'Success') {
        showDialog('You cannot log out now', textOf(key));
        return;
      }
      invoke('userSessionService', 'deleteSession');
      devui.session = null;
      devui.loggedIn = false;
      devui.info = {};
      $('catalogue').textContent = '';
      $('user-email').textContent = '';
      for (const id of ['nav-library', 'nav-settings', 'nav-logout'])
        $(id).disabled = true;
      showView('login');
    });
  }

  // ---- settings ----

  function loadSettings() {
    const settings = devui.services.settingsService || {};
    $('settings-install-folder').value = localStorage.getItem('devui.installFolder') || '';
    $('settings-bandwidth').value = Math.round(Number(settings.maximumDownloadSpeedInBytesPerSecond || 0) / 1024);
    $('settings-close-behaviour').value = String(settings.closeBehavior || 0);
    $('settings-start-with-os').checked = !!settings.startWithOSEnabled;
    $('settings-installation-id').textContent = settings.installationId || '';
    devui.favourites = settings.favoriteGames || [];
    showLanguage();
  }

  // The client's language and what the client makes of it.
  function showLanguage() {
    const locale = devui.services.localeService;
    if (!locale)
      return;
    locale.getClientLocale((current) => {
      $('settings-language').value = current;
      locale.isRightToLeft(current, (rightToLeft) => { document.documentElement.dir = rightToLeft ? 'rtl' : 'ltr'; });
      locale.getClientLocaleForPortal((portal) => locale.clientToWordbench(current, true, (wordbench) =>
        locale.wordbenchToClient(wordbench, (back) => locale.clientToKIDCountry(current, (country) =>
          locale.format(current, 'yyyy-MM-dd', (formatted) => locale.parse(current, formatted, (parsed) => {
            $('settings-language-info').textContent = 'portal ' + portal + ', wordbench ' + wordbench + ' ('
              + back + '), country ' + country + ', date format ' + formatted + ' (' + parsed + ')';
          }))))));
      locale.translateId('ClientSettings.LibraryViewName', -1, (text) => { if (text) $('nav-library').textContent = text; });
      locale.translate('ClientApplication', 'Incompatible Qt Library Error', '', -1,
        (text) => logEvent('translated: ' + text));
    });
  }

  function saveSettings() {
    const settings = devui.services.settingsService || {};
    localStorage.setItem('devui.installFolder', installFolder());
    settings.maximumDownloadSpeedInBytesPerSecond = Math.max(0, Number($('settings-bandwidth').value) || 0) * 1024;
    settings.closeBehavior = Number($('settings-close-behaviour').value);
    settings.startWithOSEnabled = $('settings-start-with-os').checked;
    const language = $('settings-language').value;
    if (devui.services.localeService && language && language !== devui.clientLocale)
      devui.services.localeService.setClientLocale(language);
    logEvent('settings saved');
  }

  function browseFolder() {
    if (typeof window.cefQuery !== 'function') {
      showDialog('Install folder', 'Type the folder; this window cannot show a folder dialog.');
      return;
    }
    window.cefQuery({
      request: 'Dialog.folder',
      onSuccess: (answer) => {
        const folder = String(answer).split('|')[0];
        if (folder)
          $('settings-install-folder').value = folder;
      },
      onFailure: (code, text) => logEvent('folder dialog failed: ' + code + ' ' + text),
    });
  }

  // ---- scripted steps ----

  // A test drives the page through the development platform (zk_devplatform --scenario): the platform offers one
  // step at a time, {"step": <id>, "do": <kind>, ...}; the page runs each new step once and reports it on its
  // console, which the client writes into its log as "devui step <id> <kind> done: <detail>" (or "failed:").
  // While a scenario runs, each change of a game's operation and status is reported as
  // "devui game <internal name> <operation> <status>".
  const scenario = { active: false, last: null, pollMs: 300, defaultTimeoutMs: 60000, changes: {} };

  function report(text) {
    if (scenario.active)
      console.log('devui ' + text);
  }

  function stateOf(info) {
    return (info.operation || 'None') + ' ' + (info.status || 'None');
  }

  function reportState(id, state) {
    const game = devui.catalogue.find((each) => each.gameId === id);
    report('game ' + (game ? game.internalName : id) + ' ' + state);
  }

  // Resolves with the condition's value once it is true; rejects when the condition throws or the time is up.
  function until(condition, timeoutMs, what) {
    const end = Date.now() + timeoutMs;
    return new Promise((resolve, reject) => {
      const check = () => {
        let value;
        try {
          value = condition();
        } catch (error) {
          reject(error);
          return;
        }
        if (value)
          resolve(value);
        else if (Date.now() > end)
          reject(new Error('timed out waiting for ' + what));
        else
          setTimeout(check, 100);
      };
      check();
    });
  }

  function gameNamed(name) {
    return devui.catalogue.find((each) => each.internalName === name);
  }

  const scenarioSteps = {
    // {"email", "password"}: logs in through the form.
    login: async (step, timeoutMs) => {
      $('login-email').value = step.email || $('login-email').value;
      $('login-password').value = step.password || $('login-password').value;
      $('login-submit').click();
      await until(() => devui.loggedIn, timeoutMs, 'the login');
      return devui.catalogue.map((game) => game.internalName + '@' + game.latestBuild).join(' ');
    },
    // {"installFolder", "bandwidth" (KiB/s), "closeBehaviour"}: saves the settings through the settings view.
    settings: async (step) => {
      $('nav-settings').click();
      if ('installFolder' in step)
        $('settings-install-folder').value = step.installFolder;
      if ('bandwidth' in step)
        $('settings-bandwidth').value = String(step.bandwidth);
      if ('closeBehaviour' in step)
        $('settings-close-behaviour').value = String(step.closeBehaviour);
      $('settings-save').click();
      $('nav-library').click();
      return installFolder();
    },
    // {"id"[, "game", "until"]}: clicks the element once it is there and enabled; with "until" (a state as the
    // reports name it, "<operation> <status>", or "* <status>" for any operation), waits until the game's state
    // changes to it after the click.
    click: async (step, timeoutMs) => {
      const element = await until(() => {
        const found = $(step.id);
        return found && !found.disabled ? found : null;
      }, timeoutMs, '#' + step.id);
      const game = step.until ? gameNamed(step.game) : null;
      if (step.until && !game)
        throw new Error('no game ' + step.game);
      const changes = game ? scenario.changes[game.gameId] || 0 : 0;
      element.click();
      if (!game)
        return step.id;
      const info = await until(() => {
        const known = devui.info[game.gameId];
        if (!known || (scenario.changes[game.gameId] || 0) <= changes)
          return null;
        // A failure ends the wait at once, with the client's reason.
        if (known.status === 'Error' && !step.until.endsWith(' Error'))
          throw new Error(step.game + ' failed: ' + stateOf(known) + ' ' + (known.message || '') + ' '
            + JSON.stringify(known.messageValues || {}));
        const reached = step.until.startsWith('* ') ? (known.status || 'None') === step.until.substr(2)
          : stateOf(known) === step.until;
        return reached ? known : null;
      }, timeoutMs, step.game + ' ' + step.until);
      return stateOf(info);
    },
    // {"id"}: waits until the element is there and enabled.
    enabled: async (step, timeoutMs) => {
      await until(() => $(step.id) && !$(step.id).disabled, timeoutMs, '#' + step.id);
      return step.id;
    },
    // {"game", "state"}: waits until the game is in the state ("<operation> <status>").
    state: async (step, timeoutMs) => {
      const game = gameNamed(step.game);
      if (!game)
        throw new Error('no game ' + step.game);
      const info = await until(() => {
        const known = devui.info[game.gameId];
        return known && stateOf(known) === step.state ? known : null;
      }, timeoutMs, step.game + ' ' + step.state);
      return stateOf(info);
    },
    // {"game", "running"}: waits until the game runs (true) or no longer runs (false).
    running: async (step, timeoutMs) => {
      const game = gameNamed(step.game);
      if (!game)
        throw new Error('no game ' + step.game);
      await until(() => (devui.running[game.gameId] > 0) === !!step.running, timeoutMs,
        step.game + (step.running ? ' running' : ' stopped'));
      return String(!!step.running);
    },
    // {"game"}: the game's message as its card shows it to the player.
    message: async (step) => {
      const card = $('message-' + step.game);
      if (!card)
        throw new Error('no game ' + step.game);
      return card.textContent;
    },
    // {"game"}: waits until the client asked for the game's page (a shortcut's start, say).
    requested: async (step, timeoutMs) => {
      await until(() => $('game-' + step.game) && $('game-' + step.game).classList.contains('requested'),
        timeoutMs, 'a request for ' + step.game);
      return JSON.stringify(devui.requestedPage);
    },
    // {}: the methods and signals of the client's objects that this script never names, "object.member" joined
    // by blanks (empty when the page uses all of them). Properties, QObject's own members and the channel's
    // plumbing do not count.
    interface: async () => {
      const source = devuiPage.toString();
      const plumbing = ['destroyed', 'objectNameChanged', 'deleteLater', 'unwrapQObject', 'unwrapProperties',
        'propertyUpdate', 'signalEmitted'];
      const unused = [];
      for (const [name, object] of Object.entries(devui.services || {})) {
        for (const member of Object.keys(object).sort()) {
          const value = object[member];
          const callable = typeof value === 'function' || (value && typeof value.connect === 'function');
          // Overloads show once more with their signature, "name(types)".
          if (!callable || member.startsWith('_') || member.indexOf('(') >= 0 || member === 'undefined'
            || plumbing.indexOf(member) >= 0)
            continue;
          if (!new RegExp('[.\'"]' + member + '\\b').test(source))
            unused.push(name + '.' + member);
        }
      }
      return unused.join(' ');
    },
    // {"title"}: waits for a dialog whose title holds the text, and closes it.
    dialog: async (step, timeoutMs) => {
      await until(() => $('dialog').classList.contains('open') && $('dialog-title').textContent.indexOf(step.title) >= 0,
        timeoutMs, 'the dialog ' + step.title);
      const text = $('dialog-title').textContent + ': ' + $('dialog-text').textContent;
      $('dialog-ok').click();
      return text;
    },
  };

  // Resolves once the platform no longer answers (it was stopped); rejects when it still does after the time.
  async function platformStopped(timeoutMs) {
    const end = Date.now() + timeoutMs;
    for (;;) {
      try {
        await fetch(platformOrigin() + '/dev/scenario', { cache: 'no-store' });
      } catch (error) {
        return;
      }
      if (Date.now() > end)
        throw new Error('timed out waiting for the platform to stop');
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // A step with "whenPlatformStopped": true says so ("devui step <id> <kind> waits for the platform to stop") and
  // runs once the platform no longer answers, as the player's client meets a platform that is down; its report
  // reaches the client's log all the same.
  async function runStep(step) {
    const kind = String(step.do);
    const timeoutMs = Number(step.timeoutMs) || scenario.defaultTimeoutMs;
    try {
      if (!scenarioSteps[kind])
        throw new Error('no such step');
      if (step.whenPlatformStopped) {
        report('step ' + step.step + ' ' + kind + ' waits for the platform to stop');
        await platformStopped(timeoutMs);
      }
      const detail = await scenarioSteps[kind](step, timeoutMs);
      report('step ' + step.step + ' ' + kind + ' done: ' + detail);
    } catch (error) {
      report('step ' + step.step + ' ' + kind + ' failed: ' + error.message);
    }
  }

  // Asks the platform for its step until it says it offers none (no scenario: 404).
  async function pollScenario() {
    let response;
    try {
      response = await fetch(platformOrigin() + '/dev/scenario', { cache: 'no-store' });
    } catch (error) {
      setTimeout(pollScenario, scenario.pollMs * 10);
      return;
    }
    if (response.status === 404)
      return;
    if (!scenario.active) {
      scenario.active = true;
      report('scenario started');
    }
    if (response.status === 200) {
      const step = await response.json().catch(() => null);
      if (step && step.step !== undefined && step.step !== scenario.last) {
        scenario.last = step.step;
        await runStep(step);
      }
    }
    setTimeout(pollScenario, scenario.pollMs);
  }

  // ---- the channel ----

  function connectServices(objects) {
    const app = objects.__app;
    devui.favourites = [];

    // The window's own notifications; the page's console messages only counted, since they are many.
    for (const signal of ['OnBrowserCreated', 'OnBrowserClosing', 'OnBrowserClosed', 'OnLoadStart', 'OnLoadEnd',
      'OnLoadError', 'OnLoadingStateChanged', 'shown'])
      listen(app, '__app', signal);
    devui.consoleMessages = 0;
    if (app && app.OnConsoleMessage)
      app.OnConsoleMessage.connect(() => { devui.consoleMessages += 1; });
    if (app)
      app.RendererFallback((fallback) => { $('renderer-fallback').textContent = fallback || 'default'; });
    listen(app, '__app', 'loadFinished');
    listen(app, '__app', 'closeRequested');
    listen(app, '__app', 'clientContextChanged');
    listen(app, '__app', 'gameContextUpdated');
    if (app && app.clientContext && Object.keys(app.clientContext).length)
      logEvent('started for game ' + JSON.stringify(app.clientContext));

    const service = objects.clientService;
    const showServiceState = (text) => { $('service-state').textContent = text; };
    listen(service, 'clientService', 'serviceStarted', () => showServiceState('running'));
    listen(service, 'clientService', 'serviceStopped', () => showServiceState('stopped'));
    listen(service, 'clientService', 'serviceUnavailable', (error) => showServiceState('unavailable: ' + error));
    listen(service, 'clientService', 'serviceUntrustable', (error) => showServiceState('untrustable: ' + error));
    if (service)
      service.isServiceRunning((running) => showServiceState(running ? 'running' : 'not running'));

    if (objects.clientVersionService) {
      objects.clientVersionService.toString(true, (text) => { $('client-version').textContent = text; });
      objects.clientVersionService.getSwitchFileInfo((info) => logEvent('switch files ' + JSON.stringify(info)));
    }
    const environment = objects.switchFileService ? objects.switchFileService.environmentSwitchFile || {} : {};
    $('environment-name').textContent = environment.name || '';

    const locale = objects.localeService;
    if (locale)
      locale.getClientLocale((value) => { devui.clientLocale = value; });
    listen(locale, 'localeService', 'clientLocaleChanged', (value) => { devui.clientLocale = value; });
    listen(locale, 'localeService', 'languageChanged');

    const settings = objects.settingsService;
    for (const signal of ['closeBehaviourChanged', 'maximumDownloadSpeedInBytesPerSecondChanged',
      'startWithOSEnabledChanged', 'favoriteGamesChanged', 'migrationHasBeenCompletedAtLeastOnceChanged',
      'firstMigrationStartedTimeChanged'])
      listen(settings, 'settingsService', signal);

    const session = objects.userSessionService;
    listen(session, 'userSessionService', 'loginStatusChanged', (loggedIn) => {
      if (!loggedIn && devui.loggedIn)
        logEvent('the client logged the player out');
    });
    if (session) {
      session.userSession((stored) => logEvent('stored session ' + JSON.stringify(Object.keys(stored || {}))));
      session.legacyToken((token) => logEvent('legacy token ' + (token ? 'present' : 'absent')));
    }

    listen(objects.gameService, 'gameService', 'gameInformationChanged', takeGameInformation);

    const launch = objects.gameLaunchService;
    const countRunning = (dto, step) => {
      const id = String(dto.id).split('.')[0];
      devui.running[id] = Math.max(0, (devui.running[id] || 0) + step);
      renderCatalogue();
    };
    listen(launch, 'gameLaunchService', 'gameStarted', (dto) => countRunning(dto, 1));
    listen(launch, 'gameLaunchService', 'gameStopped', (dto) => countRunning(dto, -1));
    listen(launch, 'gameLaunchService', 'gameStartFailed', (dto, reason) => {
      const key = startResults[reason] || String(reason);
      if (key === updateBeforeStart) {
        const id = String(dto && dto.id).split('.')[0];
        const game = devui.catalogue.find((each) => each.gameId === id);
        report('start ' + (game ? game.internalName : id) + ' waits for its update');
        return;
      }
      showDialog('The game could not be started', textOf(key) + ' (' + key + ')');
    });

    listen(objects.messageService, 'messageService', 'showMessageRequested', (type, message, values) => {
      const kind = messageTypes[type] || 'Info';
      const key = messageKeys[message] || String(message);
      const text = textOf(key) + (values && Object.keys(values).length ? ' ' + JSON.stringify(values) : '');
      devui.messages.push({ type: kind, message: key, values: values });
      const item = document.createElement('li');
      item.className = 'message ' + kind;
      item.id = 'message-' + devui.messages.length;
      item.textContent = kind + ': ' + text + ' (' + key + ')';
      $('messages').insertBefore(item, $('messages').firstChild);
      if (kind === 'Error')
        showDialog('Error', text);
    });

    listen(objects.navigationService, 'navigationService', 'showPageRequested', (request) => {
      // The library holds every game, and this page has no shop: a request for a game marks its card.
      devui.requestedPage = request;
      if (!devui.loggedIn)
        return;
      showView('library');
      const id = String((request && request.gameId) || '').split('.')[0];
      for (const card of document.querySelectorAll('.game'))
        card.classList.toggle('requested', card.dataset.gameId === id);
      const game = devui.catalogue.find((each) => each.gameId === id);
      if (game)
        $('game-' + game.internalName).scrollIntoView();
    });

    const quit = objects.quitHandlerService;
    listen(quit, 'quitHandlerService', 'quitRequestAccepted');
    listen(quit, 'quitHandlerService', 'quitRequestDenied', (reason) => {
      const key = logoutResults[reason] || String(reason);
      showDialog('The client cannot quit', textOf(key));
    });
  }

  function start() {
    $('login-form').addEventListener('submit', logIn);
    $('nav-library').addEventListener('click', () => showView('library'));
    $('nav-settings').addEventListener('click', () => { loadSettings(); showView('settings'); });
    $('nav-logout').addEventListener('click', logOut);
    $('nav-quit').addEventListener('click', () => {
      if (devui.services && devui.services.quitHandlerService)
        devui.services.quitHandlerService.requestQuit();
      else
        showDialog('Quit', 'The client offers no quit handler to this page.');
    });
    $('window-minimize').addEventListener('click', () => invoke('__app', 'Minimize'));
    $('window-maximize').addEventListener('click', () => invoke('__app', 'Maximize'));
    $('window-close').addEventListener('click', () => invoke('__app', 'Close'));
    $('settings-save').addEventListener('click', saveSettings);
    $('settings-close-now').addEventListener('click', () => invoke('quitHandlerService', 'closeClient'));
    // The client's message path, from the page's side: code 1 is "Unknown".
    $('settings-test-message').addEventListener('click', () => invoke('messageService', 'showMessage', 0, 1, {}));
    $('settings-browse').addEventListener('click', browseFolder);
    $('settings-pause-all').addEventListener('click', () => invoke('patchingService', 'pause'));
    $('settings-resume-all').addEventListener('click', () => invoke('patchingService', 'resume'));
    $('settings-stop-all').addEventListener('click', () => invoke('patchingService', 'stopPatchingOperations'));
    $('dialog-ok').addEventListener('click', () => $('dialog').classList.remove('open'));

    if (!window.qt || !window.qt.webChannelTransport || typeof QWebChannel !== 'function') {
      showDialog('No client', 'This page runs inside the Zerkan client only.');
      return;
    }
    new QWebChannel(window.qt.webChannelTransport, function (channel) {
      devui.services = channel.objects;
      connectServices(channel.objects);
      loadSettings();
      devui.ready = true;
      logEvent('channel ready with ' + Object.keys(channel.objects).sort().join(', '));
      const app = channel.objects.__app;
      // The window keeps the size it has; the client centres and limits it.
      if (window.outerWidth > 0 && window.outerHeight > 0)
        app.SetPreferredSize(window.outerWidth, window.outerHeight);
      app.uiReady();
      app.Show();
      pollScenario();
    });
  }

  start();
})();
