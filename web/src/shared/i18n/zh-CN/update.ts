// The update dialog.
export default {
  'Check for updates': '检查更新',
  'Checking for updates…': '正在检查更新…',
  'Installed version': '已安装版本',
  'Latest version': '最新版本',
  'A new version is available.': '有新版本可用。',
  'Download the installer, then open it to update the app.': '下载安装程序，然后打开它以更新应用。',
  'Minimum macOS version': '最低 macOS 版本',
  'Download installer': '下载安装程序',
  'Installer download opened in your browser.': '已在浏览器中打开安装程序下载。',
  'Could not open the installer. Check for updates again.': '无法打开安装程序。请重新检查更新。',
  'Try again': '重试',
  'You’re up to date.': '已是最新版本。',
  'No installer is currently published.': '目前没有发布安装程序。',
  'Could not check for updates. Check your connection and try again.': '无法检查更新。请检查网络连接后重试。',
} satisfies Record<string, string>;
